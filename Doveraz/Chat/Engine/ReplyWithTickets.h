#pragma once

#include "Doveraz/Chat/Engine/SuggestedTicket.h"

#include <QList>
#include <QString>

namespace doveraz {

// A chat reply split into the text to show and store and the tickets it proposes.
struct ReplyWithTickets
{
    QString reply;
    QList<SuggestedTicket> suggestedTickets;
};

// Looks for a ChatResponseWithTickets object in the reply: inside the first
// "```json" fence, else inside the first plain "```" fence, else the whole
// trimmed text. When none decodes, the reply is the text exactly as given and
// there are no tickets. Never fails.
ReplyWithTickets parseReplyWithTickets(const QString &replyText);

} // namespace doveraz
