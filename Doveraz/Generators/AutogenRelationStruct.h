#pragma once

#include "Doveraz/Generators/RelationType.h"

namespace doveraz {

// One relation between two generated models, named by their model names.
struct AutogenRelationStruct
{
    QString fromModel;
    QString toModel;
    RelationType type = RelationType::child;
    bool required = false;

    static AutogenRelationStruct fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const AutogenRelationStruct &, const AutogenRelationStruct &) = default;
};

} // namespace doveraz
