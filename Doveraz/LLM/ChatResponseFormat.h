#pragma once

#include "Doveraz/Model/JSON.h"
#include "Platform/Foundation/JsonFields.h"

namespace doveraz {

// A structured-output format: its kind ("json_schema") and the format object.
struct ChatResponseFormat
{
    QString type;
    JSON json_schema;

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("type", &ChatResponseFormat::type),
                          jsonField("json_schema", &ChatResponseFormat::json_schema)};
    }
    static ChatResponseFormat fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }
};

} // namespace doveraz
