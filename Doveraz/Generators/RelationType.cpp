/*
 * Turns relation types into their text and back; both directions rest on the one switch in
 * rawValue(), so the spellings cannot drift apart.
 */
#include "Doveraz/Generators/RelationType.h"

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
    // The comparison is exact, so "Child" gives nullopt, and a type left out of allRelationTypes
    // would never be found.
    for (RelationType type : allRelationTypes) {
        if (rawValue(type) == text)
            return type;
    }
    return std::nullopt;
}

RelationType JsonCoder<RelationType>::decode(const Json &json)
{
    const QString text = decodeJson<QString>(json);
    if (const auto type = relationTypeFromRawValue(text))
        return *type;
    throw JsonError("unknown relation type \"" + text.toStdString() + "\"");
}

} // namespace doveraz
