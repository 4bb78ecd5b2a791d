#pragma once

#include "Doveraz/Model/TicketStatus.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Tickets/TicketDTO.h"
#include "Doveraz/Tickets/TicketMerge.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/Predicate.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

class QTimer;

namespace doveraz {

class AgileTicket;
class Project;

// Keeps the tickets of the local store in step with the backend: creates and
// soft-deletes tickets and mirrors them, and the callers' edits, to the
// server; fetches a project's server list and merges it in (the server wins
// for the fields it sends); polls every stored project. Lives on the GUI thread
// and works through the model context it was made with.
//
// Local state always stays: a failed upload is one console line and the
// server's values come back at the next merge. A failed save is one console
// line too, and the changes stay pending in the context for the next save.
//
// The service is made with the store's TicketChangeLedger and works through
// the ledger's model context; the ledger, its owner's, outlives it.
//
// Polling is one single-shot timer of this object, armed again when a cycle
// ends, so a slow cycle delays the next and a destroyed service sends nothing
// more. Uploads that follow a merge read neither the service nor its timer and
// finish even when the service is gone.
class AgileTicketService : public QObject
{
    Q_OBJECT

public:
    // Posted by the merge for each new server ticket it moved to the Work
    // Queue, with the ticket's id (QUuid) under the user-info key "object".
    static const QString didAutoEnqueueTicket;
    // The user-defaults key of the auto-enqueue switch (on when absent).
    static const QString autoEnqueueKey;
    // The user-defaults key of the ids of edits not sent yet: project id →
    // ticket ids, as text (the ledger's, which keeps them).
    static const QString &unsentEditsKey;
    static constexpr std::chrono::milliseconds defaultPollingInterval{60000};

    // The fields applyUpdate writes; those left empty stay as they are.
    struct Update
    {
        std::optional<QUuid> assigneeId;
        std::optional<TicketStatus> status;
        std::optional<QUrl> mainFile;
        std::optional<QList<QUrl>> associatedFiles;
        std::optional<QString> completionSummary;
        std::optional<QString> errorMessage;
    };

    // Held while a local change of a ticket has not reached the server yet;
    // merges of the context's services leave the ticket alone meanwhile.
    using PendingChange = TicketChangeLedger::PendingChange;
    // A change in this service's ledger (none once the ledger is gone).
    PendingChange beginLocalChange(const QUuid &ticketId);

    // Works on the ledger's context. Reads the backend base URL setting now;
    // later changes of it do not reach this service.
    explicit AgileTicketService(TicketChangeLedger &ledger,
                                std::chrono::milliseconds pollingInterval = defaultPollingInterval,
                                QObject *parent = nullptr);
    ~AgileTicketService() override;

    ModelContext *modelContext() const { return m_modelContext; }
    TicketChangeLedger *ledger() const { return m_ledger; }
    const QString &baseURL() const { return m_baseURL; }
    std::chrono::milliseconds pollingInterval() const { return m_pollingInterval; }

    // The list path of a project's tickets, or of one ticket, below base (a
    // path prefix of base is kept). Throws NetworkError invalidURL.
    static QUrl ticketsURL(const QString &base, const QUuid &projectId);
    static QUrl ticketURL(const QString &base, const QUuid &projectId, const QUuid &ticketId);

    // Inserts and saves a new ticket (parent project, if any), then POSTs it when
    // it has a project. Never fails: a failed upload is a console line, the
    // ticket stays.
    QCoro::Task<AgileTicket *> createTicket(Project *project, QString title, QString summary, QString creator,
                                            std::optional<QUuid> creatorId, QString assignee,
                                            std::optional<QUuid> assigneeId, TicketStatus status, QUrl mainFile,
                                            QSet<QUrl> associatedFiles);
    // PUTs the ticket's current fields under projectId; changes nothing locally.
    // Throws the backend client's errors. An edit that did not reach the
    // server, or that it may take later (401, 408, 429, 5xx), then stays
    // pending: no merge overwrites the ticket, and the project's next fetch
    // sends the ticket's fields again first, until the server takes them
    // (after a restart too). One the server refused (any other status,
    // NetworkError::isRefusal) is not kept: the next merge takes the server's
    // state.
    QCoro::Task<> updateTicket(AgileTicket *ticket, QUuid projectId);
    // Writes the given fields, stamps updatedAt, saves, then PUTs the ticket under
    // its own parent project (none: nothing is sent). Never fails.
    QCoro::Task<> applyUpdate(AgileTicket *ticket, Update update);
    // applyUpdate's two halves, for a caller that orders the uploads itself
    // (the caller holds the pending change): the writes, the stamp and the
    // save at once, and later the PUT of the ticket as it is by then.
    void writeUpdate(AgileTicket *ticket, const Update &update);
    QCoro::Task<> uploadUpdate(AgileTicket *ticket);
    // Marks the ticket Deleted and saves, then DELETEs it on the server when it
    // has a project. The request's failure reaches the caller; the ticket stays
    // Deleted either way.
    QCoro::Task<> deleteTicket(AgileTicket *ticket);

    // Moves the tickets of the Work Queue among these, which no engine will
    // carry out any more (the window that ran them closed), back to the
    // Backlog: written and saved in their own context at once, so every
    // window on their project shows them there, and sent as edits that are
    // kept until the server takes them (a restart included), so no merge
    // brings the Work Queue back first. Needs no service, only the ledger of
    // the tickets' store (tickets of another context stay as they are): the
    // uploads outlive the caller.
    static void returnToBacklog(TicketChangeLedger &ledger, const QList<AgileTicket *> &tickets);

    // fetchTickets for the project's id.
    QCoro::Task<> syncTickets(Project *project);
    // Sends the project's pending edits again, then GETs the project's list and
    // merges it into the local project of that id
    // (none: the list is dropped). Throws request and decoding errors; a list
    // that does not decode changes nothing.
    QCoro::Task<> fetchTickets(QUuid projectId);
    // fetchTickets for every stored project, one after another; never fails.
    QCoro::Task<> syncAllProjects();

    // (Re)starts the polling loop: a cycle of syncAllProjects at once, then one
    // every interval after the previous cycle ended. A second call replaces the
    // loop; a cycle of the replaced loop stops before its next project.
    void startPolling();
    bool isPolling() const;

    static bool isAutoEnqueueEnabled();

    // Folds a server list into the project's tickets, synchronously: known ids
    // take the server's present fields (unless a local change of theirs is
    // pending), new ids with enough fields become
    // tickets (moved to the Work Queue and announced when they arrive in the
    // Backlog with auto-enqueue on), local-only tickets stay as they are. Saves,
    // then uploads the auto-enqueued tickets without waiting for them.
    void mergeTickets(const QList<TicketDTO> &tickets, Project *project);

private:
    static Predicate projectIDPredicate(const QUuid &projectId);
    QCoro::Task<> postTicket(AgileTicket *ticket, QUuid projectId);
    QCoro::Task<> deleteRemoteTicket(QUuid ticketId, QUuid projectId);
    // PUT of each ticket in turn, failures ignored. Reads only the records and
    // the base URL it was given.
    static QCoro::Task<> updateTickets(QString baseURL, QList<QPointer<AgileTicket>> tickets,
                                       QList<PendingChange> changes, QPointer<Project> project);
    // mergeTickets for a parsed list requested at the local-change clock's value fetchStarted.
    void mergeFetched(const TicketMerge::ParsedList &list, Project *project, quint64 fetchStarted);
    // mergeFetched for a poll: the ledger's ticket writer compares the list
    // with the store, drops the entries that change nothing and writes the
    // new ones (with unsaved changes here, which the store lacks, the known
    // entries are merged here first and the writer writes the new ones
    // only); once its save is taken in here, the entries it kept are merged
    // here, and its Work Queue tickets are announced and uploaded as the
    // merge's own are. Ends after that.
    QCoro::Task<> mergePolled(const TicketMerge::ParsedList &list, QPointer<Project> project, quint64 fetchStarted);
    // TicketMerge::merge on the service's context, announcing each ticket it enqueues.
    TicketMerge::Enqueued mergeHere(const TicketMerge::ParsedList &list, Project &project, quint64 fetchStarted,
                                    const QHash<QUuid, AgileTicket *> *held = nullptr);
    static void announceEnqueued(const QUuid &ticketId);
    void uploadEnqueued(TicketMerge::Enqueued enqueued, Project *project);
    static QCoro::Task<> putTicket(QString baseURL, TicketDTO body, QUuid projectId);

    // PUTs each unsent edit of the project with the ticket's fields as they
    // are now; one the server takes or refuses is no longer kept.
    static QCoro::Task<> sendUnsentEdits(QString baseURL, QPointer<TicketChangeLedger> ledger, QUuid projectId);

    // syncAllProjects as one cycle of the loop of that generation (0: no loop);
    // stops before a project's fetch once the loop was replaced.
    QCoro::Task<> syncAll(quint64 generation);
    void runPollingCycle();
    QCoro::Task<> pollingCycle(quint64 generation);

    // Saves the context; a failure is one console line naming what was saved.
    void save(const QString &what);

    QPointer<TicketChangeLedger> m_ledger;
    QPointer<ModelContext> m_modelContext;
    QString m_baseURL;
    std::chrono::milliseconds m_pollingInterval;
    QTimer *m_pollingTimer;
    quint64 m_pollingGeneration = 0;
};

} // namespace doveraz
