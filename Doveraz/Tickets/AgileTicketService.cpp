/*
 * Keeps tickets in step between the local model context and the backend. Local edits are written
 * to the context first and then uploaded; server lists come in on request or by polling and are
 * merged. A fetch first sends edits the server has not taken, then notes the ledger's clock,
 * requests the list, merges it and uploads the tickets the merge put in the work queue. The
 * TicketChangeLedger ties the two directions together: it records which tickets changed here and
 * since when, so a list requested earlier does not undo them. Much of this runs in coroutines, so
 * objects used after a wait are held by QPointer or looked up again by id.
 */
#include "Doveraz/Tickets/AgileTicketService.h"

#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/HTTPMethod.h"
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/WebService.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/ReleaseOffGuiThread.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"

#include <QCoro/QCoroFuture>

#include <QDateTime>
#include <QTimer>
#include <QVariantMap>

#include <exception>
#include <limits>

namespace doveraz {

namespace {

// The part both URLs share: ticketsURL uses it as it is, ticketURL appends the ticket's id, giving
// projects/<project id>/tickets/<ticket id>.
QStringList ticketPath(const QUuid &projectId)
{
    return {QStringLiteral("projects"), uuidText(projectId), QStringLiteral("tickets")};
}

} // namespace

const QString AgileTicketService::didAutoEnqueueTicket = QStringLiteral("didAutoEnqueueTicket");
const QString AgileTicketService::autoEnqueueKey = QStringLiteral("AgileTicket_AutoEnqueue");
// A reference to the ledger's key, not a second string, so the two names cannot come to mean
// different settings.
const QString &AgileTicketService::unsentEditsKey = TicketChangeLedger::unsentEditsKey;

// The context comes from the ledger, so that edits, merges and the ledger's records concern the
// same ticket objects. The base URL is read once here, while the static returnToBacklog() reads it
// at each call.
AgileTicketService::AgileTicketService(TicketChangeLedger &ledger, std::chrono::milliseconds pollingInterval,
                                       QObject *parent)
    : QObject(parent)
    , m_ledger(&ledger)
    , m_modelContext(ledger.context())
    , m_baseURL(BackendURL::baseURL())
    , m_pollingInterval(pollingInterval)
    , m_pollingTimer(new QTimer(this))
{
    // Single shot, because pollingCycle() starts the timer again when its sync is over. A
    // repeating timer would start a second cycle while a slow one still runs.
    m_pollingTimer->setSingleShot(true);
    connect(m_pollingTimer, &QTimer::timeout, this, &AgileTicketService::runPollingCycle);
}

AgileTicketService::~AgileTicketService() = default;

// Callers keep the result in a local variable until their upload has ended, even where nothing
// reads it again, as in applyUpdate() and deleteTicket(). Without a ledger they get an empty
// change and go on.
AgileTicketService::PendingChange AgileTicketService::beginLocalChange(const QUuid &ticketId)
{
    return m_ledger ? m_ledger->beginChange(ticketId) : PendingChange();
}

QUrl AgileTicketService::ticketsURL(const QString &base, const QUuid &projectId)
{
    return BackendURL::appendingComponents(base, ticketPath(projectId));
}

QUrl AgileTicketService::ticketURL(const QString &base, const QUuid &projectId, const QUuid &ticketId)
{
    QStringList components = ticketPath(projectId);
    components.append(uuidText(ticketId));
    return BackendURL::appendingComponents(base, components);
}

// On unless the setting was stored as off. Merges in this context call it as a hook; for the
// writer's job, mergePolled() reads it beforehand and passes the value along.
bool AgileTicketService::isAutoEnqueueEnabled()
{
    return UserDefaults::standard().boolValue(autoEnqueueKey, true);
}

Predicate AgileTicketService::projectIDPredicate(const QUuid &projectId)
{
    return TicketMerge::projectIdIs(projectId);
}

// A failed save is logged and not thrown, so the caller still goes on to its upload. The
// placeholder is filled before the error text is added, so a percent sign in that text is not
// taken for one.
void AgileTicketService::save(const QString &what)
{
    if (!m_modelContext)
        return;
    try {
        m_modelContext->save();
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("Failed to save %1: ").arg(what) + describe(error));
    }
}

// The ticket is stored here before the server hears of it, and a failed POST is logged without
// undoing that. The arguments are taken by value because the coroutine may outlive the caller's
// own.
QCoro::Task<AgileTicket *> AgileTicketService::createTicket(Project *project, QString title, QString summary,
                                                            QString creator, std::optional<QUuid> creatorId,
                                                            QString assignee, std::optional<QUuid> assigneeId,
                                                            TicketStatus status, QUrl mainFile, QSet<QUrl> associatedFiles)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto *ticket = new AgileTicket({.title = title,
                                    .summary = summary,
                                    .creator = creator,
                                    .creatorId = creatorId,
                                    .assignee = assignee,
                                    .assigneeId = assigneeId,
                                    .status = status,
                                    .mainFile = mainFile,
                                    .createdAt = now,
                                    .updatedAt = now,
                                    .associatedFiles = associatedFiles});
    if (m_modelContext)
        m_modelContext->insert(ticket);
    ticket->setParent(project);
    save(QStringLiteral("created ticket"));
    // Without a project there is no URL to post to: the ticket stays local.
    if (!project)
        co_return ticket;

    // The ticket may be destroyed while the POST is under way; the caller then gets null instead
    // of a dangling pointer.
    QPointer<AgileTicket> created(ticket);
    const QUuid projectId = project->projectId();
    try {
        co_await postTicket(ticket, projectId);
    } catch (...) {
        Console::line(QStringLiteral("Failed to sync create ticket: ") + describe(std::current_exception()));
    }
    co_return created.data();
}

// The body is built from the ticket before the first wait, so the ticket may go away while the
// request runs. Errors reach the caller.
QCoro::Task<> AgileTicketService::postTicket(AgileTicket *ticket, QUuid projectId)
{
    const QUrl url = ticketsURL(m_baseURL, projectId);
    WebService::Body body = WebService::AnyEncodable(TicketDTO::outgoing(*ticket, projectId));
    co_await WebService::shared().send(url, HTTPMethod::POST, HTTPHeaders(), std::move(body));
}

// Takes copies of what it needs and uses no member, so the static senders can call it and the
// request does not depend on a service staying alive.
QCoro::Task<> AgileTicketService::putTicket(QString baseURL, TicketDTO dto, QUuid projectId)
{
    // The id is read before the DTO is moved into the body on the next line; the two steps cannot
    // be swapped.
    const QUrl url = ticketURL(baseURL, projectId, dto.id.value_or(QUuid()));
    WebService::Body body = WebService::AnyEncodable(std::move(dto));
    co_await WebService::shared().send(url, HTTPMethod::PUT, HTTPHeaders(), std::move(body));
}

// Uploads an edit the caller has already made to the ticket, which must not be null. On failure
// the ledger is settled first and the error then thrown on: a refused edit is dropped, any other
// is kept for sendUnsentEdits(), which the next fetch runs before it asks for the list.
QCoro::Task<> AgileTicketService::updateTicket(AgileTicket *ticket, QUuid projectId)
{
    const QUuid ticketId = ticket->id();
    const QPointer<AgileTicket> edited(ticket);
    // Begun before the body is taken and held over the wait. After a failure it is handed to
    // keepUnsent(), so the ledger knows which change did not get through.
    const PendingChange change = beginLocalChange(ticketId);
    TicketDTO body = TicketDTO::outgoing(*ticket, projectId);
    try {
        co_await putTicket(m_baseURL, std::move(body), projectId);
    } catch (...) {
        if (m_ledger) {
            if (NetworkError::isRefusal(std::current_exception())) {
                // Sent again it would be refused again: it is not kept, and
                // the next merge brings the server's state back.
                m_ledger->forget(ticketId);
            } else {
                // Not delivered, or to be taken later: kept, not lost to the
                // server's older fields at the next merge.
                m_ledger->keepUnsent(edited, projectId, change);
            }
        }
        throw;
    }
    if (m_ledger)
        m_ledger->forget(ticketId);
}

// Moves the given tickets that are in the work queue to the Backlog, then sends the moves without
// waiting for the answers. It is static and needs only a ledger, so it works without a service.
void AgileTicketService::returnToBacklog(TicketChangeLedger &ledger, const QList<AgileTicket *> &tickets)
{
    ModelContext *context = ledger.context();
    if (!context)
        return;
    bool moved = false;
    QList<QUuid> projects;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (AgileTicket *ticket : tickets) {
        // Skips null entries, tickets with another status and tickets of another context: the save
        // below and the ledger concern this context alone.
        if (!ticket || ticket->status() != TicketStatus::workQueue || ticket->modelContext() != context)
            continue;
        ticket->setStatus(TicketStatus::backlog);
        ticket->setUpdatedAt(now);
        moved = true;
        const Project *parent = ticket->parent();
        // A ticket without a project is still moved and saved, but there is no URL to send it to.
        if (!parent)
            continue;
        const QUuid projectId = parent->projectId();
        // Kept before it is sent: a quit before the answer sends it with the next start's sync.
        ledger.restoreUnsent(projectId);
        ledger.keepUnsent(ticket, projectId, ledger.beginChange(ticket->id()));
        // Each project is listed once, because sendUnsentEdits() sends whatever the ledger holds
        // for it: three tickets moved in one project need one send, not three.
        if (!projects.contains(projectId))
            projects.append(projectId);
    }
    if (moved) {
        try {
            context->save();
        } catch (const std::exception &error) {
            Console::line(QStringLiteral("Failed to save tickets moved back to the Backlog: ") + describe(error));
        }
    }
    const QString baseURL = BackendURL::baseURL();
    for (const QUuid &projectId : std::as_const(projects))
        startDetached(sendUnsentEdits(baseURL, &ledger, projectId), {});
}

// Sends a project's kept edits one after another. The ids are copied up front, and each entry is
// looked up again in its turn, since it may have been forgotten or the ledger destroyed while an
// earlier PUT was waiting.
QCoro::Task<> AgileTicketService::sendUnsentEdits(QString baseURL, QPointer<TicketChangeLedger> ledger, QUuid projectId)
{
    if (!ledger)
        co_return;
    ledger->restoreUnsent(projectId);
    const QList<QUuid> ticketIds = ledger->unsentOf(projectId);
    for (const QUuid &ticketId : ticketIds) {
        if (!ledger)
            co_return;
        const TicketChangeLedger::UnsentEdit *found = ledger->unsentEdit(ticketId);
        if (!found || found->projectId != projectId)
            continue;
        // The entry belongs to the ledger and may change during the wait, so the ticket and the
        // change are copied out before it and the entry is not used afterwards.
        const QPointer<AgileTicket> ticket = found->ticket;
        // A ticket that is gone or marked deleted has no edit left to send; its entry is dropped
        // so that later syncs do not meet it again.
        if (!ticket || ticket->status() == TicketStatus::deleted) {
            ledger->forget(ticketId);
            continue;
        }
        const PendingChange sent = found->change;
        try {
            co_await putTicket(baseURL, TicketDTO::outgoing(*ticket, projectId), projectId);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            Console::line(QStringLiteral("Failed to sync update ticket: ") + describe(error));
            // Kept for the next fetch unless the server refused it: refused,
            // it goes as a taken one does, and the merge after this send
            // brings the server's state.
            if (!NetworkError::isRefusal(error))
                continue;
        }
        if (!ledger)
            co_return;
        // Told which change was sent, not just which ticket, because a new edit of the same ticket
        // may have begun during the PUT.
        ledger->forgetSent(ticketId, sent);
    }
}

// The change is begun before the ticket is written and lasts until the upload has ended, so there
// is no moment when the new values stand without the ledger knowing of them. A failed upload is
// logged in uploadUpdate() and does not reach the caller.
QCoro::Task<> AgileTicketService::applyUpdate(AgileTicket *ticket, Update update)
{
    if (!ticket)
        co_return;
    const PendingChange change = beginLocalChange(ticket->id());
    writeUpdate(ticket, update);
    co_await uploadUpdate(ticket);
}

// A field left unset in the update keeps the ticket's value. The update time is set even when no
// field is.
void AgileTicketService::writeUpdate(AgileTicket *ticket, const Update &update)
{
    if (!ticket)
        return;
    if (update.assigneeId)
        ticket->setAssigneeId(*update.assigneeId);
    if (update.status)
        ticket->setStatus(*update.status);
    if (update.mainFile)
        ticket->setMainFile(*update.mainFile);
    if (update.associatedFiles)
        ticket->setAssociatedFilesArray(*update.associatedFiles);
    if (update.completionSummary)
        ticket->setCompletionSummary(*update.completionSummary);
    if (update.errorMessage)
        ticket->setErrorMessage(*update.errorMessage);
    ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    save(QStringLiteral("ticket update"));
}

// Sends the ticket as it stands now, not just the fields of an Update. Unlike updateTicket(), a
// failure is logged, neither thrown nor kept in the ledger.
QCoro::Task<> AgileTicketService::uploadUpdate(AgileTicket *ticket)
{
    if (!ticket)
        co_return;
    const Project *parent = ticket->parent();
    if (!parent)
        co_return;
    const QUuid projectId = parent->projectId();
    TicketDTO body = TicketDTO::outgoing(*ticket, projectId);
    try {
        co_await putTicket(m_baseURL, std::move(body), projectId);
    } catch (...) {
        Console::line(QStringLiteral("Failed to sync update ticket: ") + describe(std::current_exception()));
    }
}

// The ticket object is not removed but marked deleted and saved, and then the server is asked. If
// that request fails the error reaches the caller, while the local mark stays.
QCoro::Task<> AgileTicketService::deleteTicket(AgileTicket *ticket)
{
    if (!ticket)
        co_return;
    const QUuid ticketId = ticket->id();
    const PendingChange change = beginLocalChange(ticketId);
    // Read before the wait; a ticket without a project is deleted locally and no request is made.
    const std::optional<QUuid> projectId =
        ticket->parent() ? std::optional<QUuid>(ticket->parent()->projectId()) : std::nullopt;
    ticket->setStatus(TicketStatus::deleted);
    ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    save(QStringLiteral("deleted ticket"));
    // A deleted ticket's edit is not sent any more.
    if (m_ledger)
        m_ledger->forget(ticketId);
    if (!projectId)
        co_return;
    co_await deleteRemoteTicket(ticketId, *projectId);
}

QCoro::Task<> AgileTicketService::deleteRemoteTicket(QUuid ticketId, QUuid projectId)
{
    const QUrl url = ticketURL(m_baseURL, projectId, ticketId);
    co_await WebService::shared().send(url, HTTPMethod::DELETE);
}

QCoro::Task<> AgileTicketService::syncTickets(Project *project)
{
    if (!project)
        co_return;
    co_await fetchTickets(project->projectId());
}

// Errors of the list request are thrown to the caller; syncAll() swallows them so that one project
// does not stop the others.
QCoro::Task<> AgileTicketService::fetchTickets(QUuid projectId)
{
    QPointer<AgileTicketService> self(this);
    const QUrl url = ticketsURL(m_baseURL, projectId);
    // The edits the server has not taken go first: the list then has them.
    co_await sendUnsentEdits(m_baseURL, m_ledger, projectId);
    // Read after the sends and before the request, since the list may lack whatever changes from
    // here on. With a reading of 7, a ticket changed after 7 answers true to changedSince(id, 7)
    // and mergePolled() does not enqueue it.
    const quint64 fetchStarted = m_ledger ? m_ledger->clock() : 0;
    // A list of thousands of tickets is decoded, and its URLs parsed, off the GUI thread.
    TicketMerge::ParsedList fetched =
        co_await WebService::shared().requestDecodedOffThread<TicketMerge::ParsedList>(url, HTTPMethod::GET);
    if (!self || !m_ledger || !m_modelContext) {
        releaseOffGuiThread(std::move(fetched));
        co_return;
    }

    // The project is looked up by id after the wait, as it may have been deleted meanwhile. If it
    // is not found, the list is dropped.
    Project *project = nullptr;
    try {
        FetchDescriptor descriptor;
        descriptor.predicate = projectIDPredicate(projectId);
        const QList<Project *> projects = m_modelContext->fetch<Project>(descriptor);
        if (!projects.isEmpty())
            project = projects.first();
    } catch (const PersistenceError &error) {
        Console::line(QStringLiteral("Failed to fetch the project of fetched tickets: ") + error.message());
    }
    if (project) {
        // Made before the co_await: GCC 12 destroys a co_await expression's
        // temporaries (the project's QPointer) twice.
        QCoro::Task<> merging = mergePolled(fetched, project, fetchStarted);
        co_await std::move(merging);
    }
    // Not before the merge has ended: mergePolled() holds a reference to this list across its own
    // waits. Freeing a long list takes time too, hence off the GUI thread.
    releaseOffGuiThread(std::move(fetched));
}

// Generation 0 marks a sync outside polling, which a new startPolling() does not cut short.
QCoro::Task<> AgileTicketService::syncAllProjects()
{
    co_await syncAll(0);
}

QCoro::Task<> AgileTicketService::syncAll(quint64 generation)
{
    if (!m_modelContext)
        co_return;
    // Ids rather than Project pointers are collected, because projects may be deleted while the
    // loop waits for its fetches.
    QList<QUuid> projectIds;
    try {
        for (const Project *project : m_modelContext->fetch<Project>())
            projectIds.append(project->projectId());
    } catch (const PersistenceError &error) {
        Console::line(QStringLiteral("Failed to fetch projects for ticket sync: ") + error.message());
        co_return;
    }

    QPointer<AgileTicketService> self(this);
    for (const QUuid &projectId : projectIds) {
        // Checked before each project: once startPolling() has raised the generation from 1 to 2,
        // the cycle of generation 1 finishes its current fetch and then stops.
        if (!self || (generation != 0 && generation != m_pollingGeneration))
            co_return;
        try {
            co_await fetchTickets(projectId);
        } catch (...) {
            // A project that does not sync now is tried again next cycle.
        }
    }
}

void AgileTicketService::startPolling()
{
    ++m_pollingGeneration;
    // A zero timer rather than a direct call: two calls in a row start one cycle.
    m_pollingTimer->start(0);
}

// startPolling() raises the number before a cycle begins, so a polling cycle carries at least 1
// and is never mistaken for the 0 of syncAllProjects().
bool AgileTicketService::isPolling() const
{
    return m_pollingGeneration != 0;
}

void AgileTicketService::runPollingCycle()
{
    startDetached(pollingCycle(m_pollingGeneration), this, {});
}

// The interval runs from the end of a cycle: with 30 seconds and a sync that takes 4, cycles start
// 34 seconds apart. An outdated cycle must not touch the timer, or it would put off the start that
// the newer startPolling() has set.
QCoro::Task<> AgileTicketService::pollingCycle(quint64 generation)
{
    QPointer<AgileTicketService> self(this);
    co_await syncAll(generation);
    if (self && generation == m_pollingGeneration)
        m_pollingTimer->start(m_pollingInterval);
}

// This list comes without a clock reading. The largest value stands for one that no change can be
// later than, so no change counts as made since the list was requested.
void AgileTicketService::mergeTickets(const QList<TicketDTO> &tickets, Project *project)
{
    mergeFetched(TicketMerge::ParsedList::parse(tickets), project, std::numeric_limits<quint64>::max());
}

// Merges in one go on this thread, without the store's writer. An empty list changes nothing; it
// does not mean that the project's tickets are gone.
void AgileTicketService::mergeFetched(const TicketMerge::ParsedList &list, Project *project, quint64 fetchStarted)
{
    if (!project || !m_ledger || !m_modelContext || list.tickets.isEmpty())
        return;
    // Edits kept from before a restart hold their tickets from this merge on.
    m_ledger->restoreUnsent(project->projectId());
    TicketMerge::Enqueued enqueued = mergeHere(list, *project, fetchStarted);
    if (m_modelContext->hasChanges())
        save(QStringLiteral("merged tickets"));
    uploadEnqueued(std::move(enqueued), project);
}

// Uses the context and the ledger unchecked: callers test both first. If given, held maps ids to
// tickets already looked up.
TicketMerge::Enqueued AgileTicketService::mergeHere(const TicketMerge::ParsedList &list, Project &project,
                                                    quint64 fetchStarted, const QHash<QUuid, AgileTicket *> *held)
{
    const TicketMerge::Hooks hooks{
        .autoEnqueue = &AgileTicketService::isAutoEnqueueEnabled,
        .enqueued = &AgileTicketService::announceEnqueued,
    };
    return TicketMerge::merge(*m_modelContext, *m_ledger, list, project, fetchStarted, hooks, held);
}

// Carries the ticket's id, not a pointer, so an observer has to look the ticket up.
void AgileTicketService::announceEnqueued(const QUuid &ticketId)
{
    QVariantMap userInfo;
    userInfo.insert(QStringLiteral("object"), QVariant::fromValue(ticketId));
    NotificationCenter::defaultCenter().post(didAutoEnqueueTicket, userInfo);
}

// The merge does not wait for these uploads. Tickets and changes are parallel lists, paired by
// position in updateTickets().
void AgileTicketService::uploadEnqueued(TicketMerge::Enqueued enqueued, Project *project)
{
    if (!enqueued.tickets.isEmpty())
        startDetached(updateTickets(m_baseURL, std::move(enqueued.tickets), std::move(enqueued.changes),
                                    QPointer<Project>(project)),
                      this, {});
}

// With unsaved changes in this context, known tickets are merged here and new ones go to the
// store's writer; otherwise the writer takes the whole list. Afterwards the tickets it made are
// picked up in this context and the entries it left are merged here. The list is a reference, so
// the caller must keep it until the task ends.
QCoro::Task<> AgileTicketService::mergePolled(const TicketMerge::ParsedList &list, QPointer<Project> project,
                                              quint64 fetchStarted)
{
    if (!project || !m_ledger || !m_modelContext || list.tickets.isEmpty())
        co_return;
    QPointer<AgileTicketService> self(this);
    const QUuid projectId = project->projectId();
    m_ledger->restoreUnsent(projectId);
    TicketMerge::Enqueued enqueued;
    QFuture<TicketMerge::Sorted> job;
    if (m_modelContext->hasChanges()) {
        // The writer reads the store, which lacks this context's unsaved
        // changes: the entries of the project's tickets are merged here.
        TicketMerge::Split parts = TicketMerge::split(list, *project, &AgileTicketService::isAutoEnqueueEnabled);
        if (parts.allKnown || !parts.known.tickets.isEmpty()) {
            enqueued = mergeHere(parts.allKnown ? list : parts.known, *project, fetchStarted, &parts.held);
            if (m_modelContext->hasChanges())
                save(QStringLiteral("merged tickets"));
        }
        // A list of known tickets alone makes none (split() stops there).
        if (!parts.makesTickets) {
            uploadEnqueued(std::move(enqueued), project);
            co_return;
        }
        // Writing a thousand new tickets holds a thread for a hundred
        // milliseconds: the store's ticket writer does it.
        job = m_ledger->ticketWriter().run([projectId, entries = std::move(parts.fresh)](ModelContext &context) {
            TicketMerge::Sorted sorted;
            sorted.written = TicketMerge::writeNew(context, projectId, entries);
            return sorted;
        });
    } else {
        // Nothing here differs from the store: the writer compares the list
        // with the stored tickets, so a list that changes nothing makes no
        // ticket object here, and writes the new ones.
        job = m_ledger->ticketWriter().run(
            [projectId, list, autoEnqueue = isAutoEnqueueEnabled()](ModelContext &context) {
                return TicketMerge::sortPolled(context, projectId, list, autoEnqueue);
            });
    }
    // Stays empty if the job fails. The function still goes on, because known tickets merged above
    // may be waiting in enqueued for their upload.
    TicketMerge::Sorted sorted;
    std::exception_ptr failure;
    try {
        sorted = co_await job;
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing of it is stored; the next poll brings the list again.
    if (failure)
        Console::line(QStringLiteral("Failed to save merged tickets: ") + describe(failure));
    if (!self || !m_modelContext)
        co_return;
    const TicketMerge::Written &written = sorted.written;
    if (!written.made.isEmpty()) {
        // The writer's save reaches this context as a call queued to this
        // thread before the job ended, which may have been seen before that
        // call ran; calls to one thread run in the order they were queued.
        co_await LaterTurn{};
    }
    // Checked again because the wait above gave other code a turn: the project may have been
    // deleted in it.
    if (!self || !m_ledger || !m_modelContext || !project || project->isDeleted())
        co_return;

    for (const TicketMerge::Written::Made &made : std::as_const(written.made)) {
        // Tickets that were not enqueued need nothing more here, and one changed locally since the
        // fetch began keeps its local state.
        if (!made.enqueued || m_ledger->changedSince(made.id, fetchStarted))
            continue;
        auto *ticket = m_modelContext->model<AgileTicket>(made.record);
        if (!ticket || ticket->isDeleted())
            continue;
        // A merge of another service may have brought the server's Backlog meanwhile.
        if (ticket->status() != TicketStatus::workQueue)
            TicketMerge::moveToWorkQueue(*ticket);
        // Ticket and change are appended together to keep the two lists in step.
        enqueued.tickets.append(ticket);
        enqueued.changes.append(m_ledger->beginChange(made.id));
        announceEnqueued(made.id);
    }
    // The entries left to this context: their tickets are looked up by id,
    // not through the project's whole list.
    for (const TicketMerge::ParsedList *part : {&std::as_const(sorted.merged), &written.left}) {
        if (part->tickets.isEmpty())
            continue;
        // Stays unset if the lookup fails; mergeHere() then gets null and the merge runs without
        // the prepared table.
        std::optional<QHash<QUuid, AgileTicket *>> held;
        try {
            held = TicketMerge::ticketsNamed(*m_modelContext, *project, *part);
        } catch (const PersistenceError &error) {
            Console::line(QStringLiteral("Failed to fetch the tickets of a fetched list: ") + error.message());
        }
        TicketMerge::Enqueued more = mergeHere(*part, *project, fetchStarted, held ? &*held : nullptr);
        enqueued.tickets.append(more.tickets);
        enqueued.changes.append(more.changes);
    }
    if (m_modelContext->hasChanges())
        save(QStringLiteral("merged tickets"));
    uploadEnqueued(std::move(enqueued), project);
}

QCoro::Task<> AgileTicketService::updateTickets(QString baseURL, QList<QPointer<AgileTicket>> tickets,
                                                QList<PendingChange> changes, QPointer<Project> project)
{
    for (const QPointer<AgileTicket> &ticket : tickets) {
        // Each ticket's change ends when its own upload has.
        const PendingChange change = changes.isEmpty() ? PendingChange() : changes.takeFirst();
        if (!ticket || !project)
            continue;
        const QUuid projectId = project->projectId();
        TicketDTO body = TicketDTO::outgoing(*ticket, projectId);
        try {
            co_await putTicket(baseURL, std::move(body), projectId);
        } catch (...) {
            // The ticket stays queued here; the next merge brings the server's status back.
        }
    }
}

} // namespace doveraz
