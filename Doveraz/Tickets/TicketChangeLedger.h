#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <memory>

namespace doveraz {

class AgileTicket;
class ModelContext;

// The ticket changes of one model context that the server may not have seen
// yet: local changes still on their way, and edits whose upload failed. Every
// ticket service on the context (the board's, the chat window's) reads and
// writes the same ledger, so a merge of one never undoes a change another
// has not sent; a second context (another store) has its own. GUI thread only.
class TicketChangeLedger : public QObject
{
    Q_OBJECT

    // Counts the ticket's change as pending while it lives.
    struct Token;

public:
    // Held while a local change of a ticket has not reached the server yet
    // (queued, or its request on its way). A fetched list may predate such a
    // change: a merge leaves the ticket as it is while a change is pending, and
    // also when its list was requested before the last change ended; the next
    // fetch brings the server's state. Copies share one pending change, which
    // ends when the last copy goes.
    class PendingChange
    {
    public:
        PendingChange() = default;
        // Only the ledger has tokens to give.
        explicit PendingChange(std::shared_ptr<Token> token) : m_token(std::move(token)) {}
        // Copies of one change are equal; an empty one equals only empty ones.
        bool operator==(const PendingChange &other) const { return m_token == other.m_token; }

    private:
        std::shared_ptr<Token> m_token;
    };

    // An edit whose upload failed, by ticket id; its change keeps merges off
    // the ticket until it is sent.
    struct UnsentEdit
    {
        QPointer<AgileTicket> ticket;
        QUuid projectId;
        PendingChange change;
    };

    // The context's ledger, made on first use as the context's child: it goes
    // with the context, and a new store (a restart) starts with none.
    static TicketChangeLedger &of(ModelContext &context);
    ~TicketChangeLedger() override;

    PendingChange beginChange(const QUuid &ticketId);
    // Counts every change that ended; a fetch notes it when it asks.
    quint64 clock() const { return m_clock; }
    // Whether a list requested at clock value fetchStarted may be older than
    // the ticket's local state.
    bool changedSince(const QUuid &ticketId, quint64 fetchStarted) const;

    QHash<QUuid, UnsentEdit> unsentEdits;
    // The projects whose kept unsent ids were taken back in.
    QSet<QUuid> restoredProjects;

private:
    explicit TicketChangeLedger(ModelContext &context);
    void endChange(const QUuid &ticketId);

    quint64 m_clock = 0;
    QHash<QUuid, int> m_pending;
    // The clock when the ticket's latest change ended.
    QHash<QUuid, quint64> m_lastEnded;
};

} // namespace doveraz
