/*
 * Maps one data-model field to a JSON object and back, under the same three keys in both
 * directions, each demanded on reading.
 */
#include "Doveraz/Generators/ParamStruct.h"

namespace doveraz {

ParamStruct ParamStruct::fromJson(const Json &json)
{
    return {doveraz::required<QString>(json, "name"), doveraz::required<ParameterType>(json, "type"),
            doveraz::required<bool>(json, "required")};
}

Json ParamStruct::toJson() const
{
    Json json = Json::object();
    set(json, "name", name);
    set(json, "type", type);
    set(json, "required", required);
    return json;
}

} // namespace doveraz
