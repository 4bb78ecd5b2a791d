#pragma once

#include "Doveraz/Chat/Engine/SuggestedTicket.h"
#include "Platform/Foundation/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace doveraz {

// The structured form of a chat reply: the text to show and the tickets the
// model proposes. One undecodable proposal makes the whole object undecodable.
struct ChatResponseWithTickets
{
    QString reply;
    std::optional<QList<SuggestedTicket>> suggestedTickets;   // absent and null both mean none

    static ChatResponseWithTickets fromJson(const Json &json);
    Json toJson() const;
};

} // namespace doveraz
