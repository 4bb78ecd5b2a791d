/*
 * Converts RelationType to and from its raw text, with JSON decoding built on the same lookup.
 */
#include "Doveraz/LLM/RelationType.h"

namespace doveraz {

QString rawValue(RelationType type)
{
    switch (type) {
    case RelationType::child: return QStringLiteral("child");
    case RelationType::children: return QStringLiteral("children");
    case RelationType::sibling: return QStringLiteral("sibling");
    case RelationType::parent: return QStringLiteral("parent");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<RelationType> relationTypeFromRawValue(const QString &text)
{
    // Compares whole texts, so "child" never matches "children". An enumerator missing from
    // allRelationTypes could be written but not read back.
    for (RelationType type : allRelationTypes) {
        if (rawValue(type) == text)
            return type;
    }
    return std::nullopt;
}

RelationType JsonCoder<RelationType>::decode(const Json &json)
{
    return decodeRawText<RelationType>(json, relationTypeFromRawValue, "relation type");
}

} // namespace doveraz
