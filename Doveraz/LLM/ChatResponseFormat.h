#pragma once

#include "Doveraz/Model/JSON.h"

namespace doveraz {

// A structured-output format: its kind ("json_schema") and the format object.
struct ChatResponseFormat
{
    QString type;
    JSON json_schema;

    static ChatResponseFormat fromJson(const Json &json);
    Json toJson() const;
};

} // namespace doveraz
