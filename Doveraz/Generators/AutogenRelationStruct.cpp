/*
 * Converts a relation to and from a JSON object; both directions must spell the four keys alike
 * for a written relation to read back.
 */
#include "Doveraz/Generators/AutogenRelationStruct.h"

namespace doveraz {

AutogenRelationStruct AutogenRelationStruct::fromJson(const Json &json)
{
    // Values fill the fields by position, so their order must follow the struct's.
    return {doveraz::required<QString>(json, "fromModel"), doveraz::required<QString>(json, "toModel"),
            doveraz::required<RelationType>(json, "type"), doveraz::required<bool>(json, "required")};
}

Json AutogenRelationStruct::toJson() const
{
    Json json = Json::object();
    set(json, "fromModel", fromModel);
    set(json, "toModel", toModel);
    set(json, "type", type);
    set(json, "required", required);
    return json;
}

} // namespace doveraz
