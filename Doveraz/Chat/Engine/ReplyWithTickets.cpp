#include "Doveraz/Chat/Engine/ReplyWithTickets.h"

#include "Doveraz/Chat/Engine/ChatResponseWithTickets.h"

#include <QStringList>

#include <exception>
#include <optional>
#include <utility>

namespace doveraz {

namespace {

const QString jsonFence = QStringLiteral("```json");
const QString plainFence = QStringLiteral("```");

// The trimmed texts between an opening marker and each plain fence after it,
// the nearest first. A reply's markdown inside the object may hold fences of
// its own, so the nearest one need not close the block.
QStringList fencedBlocks(const QString &text, const QString &openingFence)
{
    QStringList blocks;
    const qsizetype open = text.indexOf(openingFence);
    if (open < 0)
        return blocks;
    const qsizetype start = open + openingFence.size();
    for (qsizetype close = text.indexOf(plainFence, start); close >= 0;
         close = text.indexOf(plainFence, close + plainFence.size()))
        blocks.append(text.mid(start, close - start).trimmed());
    return blocks;
}

std::optional<ChatResponseWithTickets> decoded(const QString &candidate)
{
    try {
        return decodeJsonText<ChatResponseWithTickets>(candidate.toUtf8());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

ReplyWithTickets parseReplyWithTickets(const QString &replyText)
{
    const QString trimmed = replyText.trimmed();
    QStringList candidates = fencedBlocks(trimmed, jsonFence);
    if (candidates.isEmpty())
        candidates = fencedBlocks(trimmed, plainFence);
    if (candidates.isEmpty())
        candidates = {trimmed};

    // The first closing fence that gives a whole object ends the block. Only
    // text ending in "}" can be one, which keeps a reply of many fences cheap.
    for (const QString &candidate : std::as_const(candidates)) {
        if (!candidate.endsWith(QLatin1Char('}')))
            continue;
        if (const std::optional<ChatResponseWithTickets> response = decoded(candidate))
            return {response->reply, response->suggestedTickets.value_or(QList<SuggestedTicket>())};
    }
    // Not our structured form: the reply is shown as the model wrote it.
    return {replyText, {}};
}

} // namespace doveraz
