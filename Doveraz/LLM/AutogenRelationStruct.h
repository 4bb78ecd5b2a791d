/*
 * Carries a relation between two models to and from JSON through one table of fields, so reading
 * and writing share the same keys.
 */
#pragma once

#include "Doveraz/LLM/RelationType.h"
#include "Platform/Foundation/JsonFields.h"

namespace doveraz {

// One relation between two generated models, named by their model names.
struct AutogenRelationStruct
{
    QString fromModel;
    QString toModel;
    RelationType type = RelationType::child;
    bool required = false;

    // A new field must be listed here too: left out, it is neither read nor written, yet
    // operator== still compares it.
    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("fromModel", &AutogenRelationStruct::fromModel),
                          jsonField("toModel", &AutogenRelationStruct::toModel),
                          jsonField("type", &AutogenRelationStruct::type),
                          jsonField("required", &AutogenRelationStruct::required)};
    }
    static AutogenRelationStruct fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    friend bool operator==(const AutogenRelationStruct &, const AutogenRelationStruct &) = default;
};

} // namespace doveraz
