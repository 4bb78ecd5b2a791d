/*
 * Reads a chat reply and its optional ticket proposals from JSON and writes them back under the
 * same two keys.
 */
#include "Doveraz/Chat/Engine/ChatResponseWithTickets.h"

namespace doveraz {

ChatResponseWithTickets ChatResponseWithTickets::fromJson(const Json &json)
{
    return {required<QString>(json, "reply"), optional<QList<SuggestedTicket>>(json, "suggestedTickets")};
}

Json ChatResponseWithTickets::toJson() const
{
    Json json = Json::object();
    set(json, "reply", reply);
    setOptional(json, "suggestedTickets", suggestedTickets);
    return json;
}

} // namespace doveraz
