#pragma once

#include "Doveraz/Generators/ParameterType.h"

namespace doveraz {

// One field of a generated data model. Every field is required on reading.
struct ParamStruct
{
    QString name;
    ParameterType type = ParameterType::string;
    bool required = false;

    static ParamStruct fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const ParamStruct &, const ParamStruct &) = default;
};

} // namespace doveraz
