#include "Doveraz/Chat/Engine/ReplyWithTickets.h"

#include "Doveraz/Tickets/Create/ChatResponseWithTickets.h"

#include <optional>

namespace doveraz {

namespace {

const QString jsonFence = QStringLiteral("```json");
const QString plainFence = QStringLiteral("```");

// The trimmed text between an opening marker and the next plain fence after it.
std::optional<QString> fencedBlock(const QString &text, const QString &openingFence)
{
    const qsizetype open = text.indexOf(openingFence);
    if (open < 0)
        return std::nullopt;
    const qsizetype start = open + openingFence.size();
    const qsizetype close = text.indexOf(plainFence, start);
    if (close < 0)
        return std::nullopt;
    return text.mid(start, close - start).trimmed();
}

} // namespace

ReplyWithTickets parseReplyWithTickets(const QString &replyText)
{
    const QString trimmed = replyText.trimmed();
    std::optional<QString> candidate = fencedBlock(trimmed, jsonFence);
    if (!candidate)
        candidate = fencedBlock(trimmed, plainFence);
    if (!candidate)
        candidate = trimmed;

    try {
        const auto decoded = decodeJsonText<ChatResponseWithTickets>(candidate->toUtf8());
        return {decoded.reply, decoded.suggestedTickets.value_or(QList<SuggestedTicket>())};
    } catch (const std::exception &) {
        // Not our structured form: the reply is shown as the model wrote it.
        return {replyText, {}};
    }
}

} // namespace doveraz
