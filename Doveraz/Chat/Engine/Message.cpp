/*
 * Builds transcript entries and hashes them over the same fields their equality compares, so equal
 * messages hash alike under one seed.
 */
#include "Doveraz/Chat/Engine/Message.h"

#include <QHash>

namespace doveraz {

Message Message::make(bool isCurrentUser, Content content)
{
    return {QUuid::createUuid(), isCurrentUser, QDateTime::currentDateTimeUtc(), std::move(content)};
}

size_t qHash(const Message::Content &content, size_t seed)
{
    // The case first, so a text never hashes like a diff summary.
    if (const QString *text = content.textValue())
        return qHashMulti(seed, 0, *text);
    // Content holds either a text or a summary, so a null text pointer means this one is set.
    const Message::Content::GitDiffSummary &diff = *content.gitDiffValue();
    return qHashMulti(seed, 1, diff.file, diff.additions, diff.deletions);
}

size_t qHash(const Message &message, size_t seed)
{
    return qHashMulti(seed, message.id, message.isCurrentUser, message.timestamp, message.content);
}

} // namespace doveraz
