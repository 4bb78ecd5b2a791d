/*
 * Converts proposed tickets to and from JSON and hashes them for use as keys. The id is left out
 * of the JSON but takes part in equality and hashing, so a ticket written out and read back is a
 * different ticket.
 */
#include "Doveraz/Chat/Engine/SuggestedTicket.h"

#include <QHash>

namespace doveraz {

SuggestedTicket SuggestedTicket::fromJson(const Json &json)
{
    // Already holds a fresh id from its member initializer.
    SuggestedTicket ticket;
    ticket.title = required<QString>(json, "title");
    ticket.summary = required<QString>(json, "summary");
    ticket.priority = required<QString>(json, "priority");
    ticket.mainFile = optional<QString>(json, "mainFile");
    ticket.attachments = optional<QList<QString>>(json, "attachments");
    ticket.newFiles = optional<QList<QString>>(json, "newFiles");
    return ticket;
}

Json SuggestedTicket::toJson() const
{
    Json json = Json::object();
    set(json, "title", title);
    set(json, "summary", summary);
    set(json, "priority", priority);
    setOptional(json, "mainFile", mainFile);
    setOptional(json, "attachments", attachments);
    setOptional(json, "newFiles", newFiles);
    return json;
}

size_t qHash(const SuggestedTicket &ticket, size_t seed)
{
    // An absent list hashes apart from an empty one.
    const auto list = [](const std::optional<QList<QString>> &value) {
        return value ? qHashMulti(1, *value) : size_t(0);
    };
    // has_value() is hashed beside the name because an absent mainFile and an empty one both
    // become an empty QString here.
    return qHashMulti(seed, ticket.id, ticket.title, ticket.summary, ticket.priority,
                      ticket.mainFile.has_value(), ticket.mainFile.value_or(QString()),
                      list(ticket.attachments), list(ticket.newFiles));
}

} // namespace doveraz
