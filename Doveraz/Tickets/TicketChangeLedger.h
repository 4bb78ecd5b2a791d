#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>

namespace doveraz {

class AgileTicket;
class ModelActor;
class ModelContainer;
class ModelContext;

// The ticket changes of one model context that the server may not have seen
// yet: local changes still on their way, and edits whose upload failed. Made
// by whoever owns the store, beside it (the application, a test's fixture),
// and handed to every ticket service on the context (the board's, the chat
// window's): they read and write this one ledger, so a merge of one never
// undoes a change another has not sent; a second store has its own. It goes
// before its context does. GUI thread only.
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

    // An edit whose upload failed; its change keeps merges off the ticket
    // until it is sent.
    struct UnsentEdit
    {
        QPointer<AgileTicket> ticket;
        QUuid projectId;
        PendingChange change;
    };

    // The key under which a window's root view hands the store's ledger to
    // the views below it, beside ViewEnvironment::modelContextKey.
    static constexpr const char *environmentKey = "ticketChangeLedger";

    // A new ledger holds nothing: the kept edits of a project come back with
    // its first restoreUnsent.
    explicit TicketChangeLedger(ModelContext &context, QObject *parent = nullptr);
    ~TicketChangeLedger() override;

    // The context whose tickets this ledger keeps; null once it is gone.
    ModelContext *context() const { return m_context; }

    // The one thread on which the ticket services of this ledger's store
    // compare a fetched list with the store and write its new tickets, one
    // list at a time, so that
    // two polls of a project never both make a ticket; made at the first
    // call (the context must still be there). When the ledger goes, a job
    // under way ends on a thread of its own, and the store waits for it.
    ModelActor &ticketWriter();

    PendingChange beginChange(const QUuid &ticketId);
    // Counts every change that ended; a fetch notes it when it asks.
    quint64 clock() const { return m_clock; }
    // Whether a list requested at clock value fetchStarted may be older than
    // the ticket's local state.
    bool changedSince(const QUuid &ticketId, quint64 fetchStarted) const;

    // An edit whose upload did not get through is kept here; its ticket id is
    // also kept per project in the user defaults (unsentEditsKey), so an edit
    // the server never took survives a restart.
    static const QString unsentEditsKey;
    // Before a project's first merge or send on the context: takes the ticket
    // ids kept for it back in, for the stored tickets that still exist. Once
    // per project, unless the store cannot be read (then the next call tries
    // again).
    void restoreUnsent(const QUuid &projectId);
    // Keeps the ticket's edit (a null ticket: nothing), replacing one kept before.
    void keepUnsent(AgileTicket *ticket, const QUuid &projectId, PendingChange change);
    // The ticket's edit is no longer kept, here nor in the user defaults.
    void forget(const QUuid &ticketId);
    // forget, unless the kept edit is no longer the one sent: an edit that
    // failed meanwhile is newer, and stays.
    void forgetSent(const QUuid &ticketId, const PendingChange &sent);
    // The ticket ids of the project's kept edits.
    QList<QUuid> unsentOf(const QUuid &projectId) const;
    // The ticket's kept edit, or null; valid until the ledger next changes.
    const UnsentEdit *unsentEdit(const QUuid &ticketId) const;

private:
    void endChange(const QUuid &ticketId);

    QPointer<ModelContext> m_context;
    ModelContainer *m_writerStore = nullptr;
    std::unique_ptr<ModelActor> m_ticketWriter;
    quint64 m_clock = 0;
    QHash<QUuid, int> m_pending;
    // The clock when the ticket's latest change ended.
    QHash<QUuid, quint64> m_lastEnded;
    QHash<QUuid, UnsentEdit> m_unsent;
    // The projects whose kept unsent ids were taken back in.
    QSet<QUuid> m_restoredProjects;
};

} // namespace doveraz
