#pragma once

#include "Doveraz/LLM/ParameterType.h"
#include "Platform/Foundation/JsonFields.h"

namespace doveraz {

// One field of a generated data model. Every field is required on reading.
struct ParamStruct
{
    QString name;
    ParameterType type = ParameterType::string;
    bool required = false;

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("name", &ParamStruct::name), jsonField("type", &ParamStruct::type),
                          jsonField("required", &ParamStruct::required)};
    }
    static ParamStruct fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    friend bool operator==(const ParamStruct &, const ParamStruct &) = default;
};

} // namespace doveraz
