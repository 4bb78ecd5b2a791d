#pragma once

#include <QString>
#include <QUuid>

namespace doveraz {

// One request to create a ticket from a piece of chat text. Every request has
// a fresh id, so asking twice for the same text opens a fresh sheet each time.
struct TicketDraft
{
    QUuid id;
    QString summary;

    static TicketDraft make(const QString &summary) { return {QUuid::createUuid(), summary}; }

    friend bool operator==(const TicketDraft &a, const TicketDraft &b) { return a.id == b.id; }
};

} // namespace doveraz
