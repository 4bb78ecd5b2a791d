#pragma once

#include "Platform/Foundation/Json.h"

#include <QString>

#include <array>
#include <optional>

namespace doveraz {

// The kind of a relation between two generated models, seen from the model it
// starts from, coded as its raw text.
enum class RelationType {
    child,      // one-to-one
    children,   // one-to-many
    sibling,    // many-to-many
    parent,
};

inline constexpr std::array allRelationTypes{RelationType::child, RelationType::children, RelationType::sibling,
                                             RelationType::parent};

QString rawValue(RelationType type);
// Exact, case-sensitive; any other text gives no value.
std::optional<RelationType> relationTypeFromRawValue(const QString &text);

template<>
struct JsonCoder<RelationType>
{
    static RelationType decode(const Json &json);
    static Json encode(RelationType type) { return encodeJson(rawValue(type)); }
};

} // namespace doveraz
