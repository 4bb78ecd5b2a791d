#include "Doveraz/Tickets/AgileTicketService.h"

#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/HTTPMethod.h"
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/WebService.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"

#include <QDateTime>
#include <QHash>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <limits>

namespace doveraz {

namespace {

// The stored record of that id, if any. Throws PersistenceError.
template<class T> T *storedRecord(ModelContext &context, const QUuid &id)
{
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("id")) == QVariant::fromValue(id);
    descriptor.fetchLimit = 1;
    const QList<T *> found = context.fetch<T>(descriptor);
    return found.isEmpty() ? nullptr : found.first();
}

QStringList ticketPath(const QUuid &projectId)
{
    return {QStringLiteral("projects"), uuidText(projectId), QStringLiteral("tickets")};
}

// The stored diff records that stand for a server gitDiff list: the ticket's
// record with an entry's id, else the store's record of that id (a row is never
// given a second object), else, for an entry without id, a record of the
// ticket with the same file, kind and text; a new record only when none fits.
// Records a replacement detaches are deleted once the whole list is merged,
// since a later entry may hand them to another ticket.
class DiffMatcher
{
public:
    explicit DiffMatcher(ModelContext &context) : m_context(context) {}

    // Looks the ids up in the store at once, a few hundred to a query: a
    // first merge of a long list otherwise asks the store once per diff.
    void prefetch(const QList<QUuid> &ids)
    {
        constexpr qsizetype idsPerFetch = 200;
        try {
            for (qsizetype start = 0; start < ids.size(); start += idsPerFetch) {
                FetchDescriptor descriptor;
                descriptor.predicate = anyId(ids.mid(start, idsPerFetch));
                for (GitDiff *found : m_context.fetch<GitDiff>(descriptor))
                    m_stored.insert(found->id(), found);
            }
            m_prefetched = true;
        } catch (const PersistenceError &error) {
            // Each entry then asks for its own.
            Console::line(QStringLiteral("Failed to fetch ticket diffs: ") + error.message());
            m_stored.clear();
        }
    }

    void replace(AgileTicket &ticket, const QList<GitDiffDTO> &entries)
    {
        const QList<GitDiff *> current = ticket.gitDiff();
        const QList<GitDiff *> updated = records(entries, current);
        if (std::equal(updated.cbegin(), updated.cend(), current.cbegin(), current.cend()))
            return;
        ticket.setGitDiff(updated);
        for (GitDiff *record : current) {
            if (!updated.contains(record))
                m_detached.append(record);
        }
    }

    // Nothing reads a detached diff: it goes with the list that replaced it.
    void removeDetached()
    {
        for (GitDiff *record : std::as_const(m_detached)) {
            if (!record->ticket())
                m_context.remove(record);
        }
        m_detached.clear();
    }

private:
    QList<GitDiff *> records(const QList<GitDiffDTO> &entries, const QList<GitDiff *> &current)
    {
        QHash<QUuid, GitDiff *> byId;
        for (GitDiff *record : current)
            byId.insert(record->id(), record);
        QList<GitDiff *> unused = current;
        QList<GitDiff *> result;
        for (const GitDiffDTO &entry : entries) {
            GitDiff *record = nullptr;
            if (entry.id) {
                record = byId.value(*entry.id);
                if (!record)
                    record = stored(*entry.id);
                if (record) {
                    record->setFilename(entry.filename);
                    record->setStatus(entry.status);
                    record->setChanges(entry.changes);
                }
            } else {
                for (GitDiff *candidate : std::as_const(unused)) {
                    if (entry.sameContent(*candidate)) {
                        record = candidate;
                        break;
                    }
                }
            }
            if (!record) {
                record = new GitDiff(entry.id.value_or(QUuid::createUuid()), entry.filename, entry.status, entry.changes);
                m_context.insert(record);
                m_created.insert(record->id(), record);
            }
            unused.removeOne(record);
            if (!result.contains(record))
                result.append(record);
        }
        return result;
    }

    GitDiff *stored(const QUuid &id)
    {
        if (GitDiff *record = m_created.value(id))
            return record;
        if (m_prefetched) {
            GitDiff *found = m_stored.value(id);
            return found && !found->isDeleted() ? found : nullptr;
        }
        try {
            GitDiff *found = storedRecord<GitDiff>(m_context, id);
            if (found && !found->isDeleted())
                return found;
        } catch (const PersistenceError &error) {
            Console::line(QStringLiteral("Failed to fetch ticket diffs: ") + error.message());
        }
        return nullptr;
    }

    // Either side of a balanced tree, so that the condition stays shallow.
    static Predicate anyId(const QList<QUuid> &ids)
    {
        if (ids.size() == 1)
            return Predicate::field(QStringLiteral("id")) == QVariant::fromValue(ids.first());
        const qsizetype half = ids.size() / 2;
        return anyId(ids.first(half)) || anyId(ids.sliced(half));
    }

    ModelContext &m_context;
    QHash<QUuid, GitDiff *> m_created;   // made during this merge, not saved yet
    QHash<QUuid, GitDiff *> m_stored;    // found by prefetch
    bool m_prefetched = false;
    QList<GitDiff *> m_detached;
};

// The entry's present fields onto the ticket, in the wire record's order.
// Setting a field to the value it holds writes nothing.
void applyIncoming(const TicketDTO &entry, AgileTicket &ticket, DiffMatcher &diffs)
{
    if (entry.title)
        ticket.setTitle(*entry.title);
    if (entry.summary)
        ticket.setSummary(*entry.summary);
    if (entry.status)
        ticket.setStatus(*entry.status);
    if (entry.mainFile) {
        if (const std::optional<QUrl> url = TicketDTO::parsedURL(*entry.mainFile))
            ticket.setMainFile(*url);
    }
    if (entry.associatedFiles) {
        const QList<QUrl> files = TicketDTO::parsedURLs(*entry.associatedFiles);
        // Order carries no meaning: the same files in another order are no change.
        const QList<QUrl> current = ticket.associatedFilesArray();
        if (current.size() != files.size() || QSet<QUrl>(files.cbegin(), files.cend()) != QSet<QUrl>(current.cbegin(), current.cend()))
            ticket.setAssociatedFilesArray(files);
    }
    if (entry.errorMessage)
        ticket.setErrorMessage(*entry.errorMessage);
    if (entry.completionSummary)
        ticket.setCompletionSummary(*entry.completionSummary);
    if (entry.gitDiff)
        diffs.replace(ticket, *entry.gitDiff);
}

bool canCreate(const TicketDTO &entry)
{
    return entry.title && entry.summary && entry.mainFile && TicketDTO::parsedURL(*entry.mainFile) && entry.status
        && entry.creator && entry.assignee;
}

} // namespace

const QString AgileTicketService::didAutoEnqueueTicket = QStringLiteral("didAutoEnqueueTicket");
const QString AgileTicketService::autoEnqueueKey = QStringLiteral("AgileTicket_AutoEnqueue");
const QString &AgileTicketService::unsentEditsKey = TicketChangeLedger::unsentEditsKey;

AgileTicketService::AgileTicketService(ModelContext &modelContext, std::chrono::milliseconds pollingInterval,
                                       QObject *parent)
    : QObject(parent)
    , m_modelContext(&modelContext)
    , m_baseURL(BackendURL::baseURL())
    , m_pollingInterval(pollingInterval)
    , m_pollingTimer(new QTimer(this))
{
    m_pollingTimer->setSingleShot(true);
    connect(m_pollingTimer, &QTimer::timeout, this, &AgileTicketService::runPollingCycle);
}

AgileTicketService::~AgileTicketService() = default;

AgileTicketService::PendingChange AgileTicketService::beginLocalChange(const QUuid &ticketId)
{
    return m_modelContext ? TicketChangeLedger::of(*m_modelContext).beginChange(ticketId) : PendingChange();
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

bool AgileTicketService::isAutoEnqueueEnabled()
{
    return UserDefaults::standard().boolValue(autoEnqueueKey, true);
}

Predicate AgileTicketService::projectIDPredicate(const QUuid &projectId)
{
    return Predicate::field(QStringLiteral("projectId")) == QVariant::fromValue(projectId);
}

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
    if (!project)
        co_return ticket;

    QPointer<AgileTicket> created(ticket);
    const QUuid projectId = project->projectId();
    try {
        co_await postTicket(ticket, projectId);
    } catch (...) {
        Console::line(QStringLiteral("Failed to sync create ticket: ") + describe(std::current_exception()));
    }
    co_return created.data();
}

QCoro::Task<> AgileTicketService::postTicket(AgileTicket *ticket, QUuid projectId)
{
    const QUrl url = ticketsURL(m_baseURL, projectId);
    WebService::Body body = WebService::AnyEncodable(TicketDTO::outgoing(*ticket, projectId));
    co_await WebService::shared().send(url, HTTPMethod::POST, HTTPHeaders(), std::move(body));
}

QCoro::Task<> AgileTicketService::putTicket(QString baseURL, TicketDTO dto, QUuid projectId)
{
    const QUrl url = ticketURL(baseURL, projectId, dto.id.value_or(QUuid()));
    WebService::Body body = WebService::AnyEncodable(std::move(dto));
    co_await WebService::shared().send(url, HTTPMethod::PUT, HTTPHeaders(), std::move(body));
}

QCoro::Task<> AgileTicketService::updateTicket(AgileTicket *ticket, QUuid projectId)
{
    const QUuid ticketId = ticket->id();
    const QPointer<AgileTicket> edited(ticket);
    const PendingChange change = beginLocalChange(ticketId);
    TicketDTO body = TicketDTO::outgoing(*ticket, projectId);
    try {
        co_await putTicket(m_baseURL, std::move(body), projectId);
    } catch (...) {
        if (m_modelContext) {
            if (NetworkError::isRefusal(std::current_exception())) {
                // Sent again it would be refused again: it is not kept, and
                // the next merge brings the server's state back.
                TicketChangeLedger::of(*m_modelContext).forget(ticketId);
            } else {
                // Not delivered, or to be taken later: kept, not lost to the
                // server's older fields at the next merge.
                TicketChangeLedger::of(*m_modelContext).keepUnsent(edited, projectId, change);
            }
        }
        throw;
    }
    if (m_modelContext)
        TicketChangeLedger::of(*m_modelContext).forget(ticketId);
}

void AgileTicketService::returnToBacklog(const QList<AgileTicket *> &tickets)
{
    QList<QPointer<ModelContext>> contexts;
    QList<std::pair<QPointer<ModelContext>, QUuid>> projects;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (AgileTicket *ticket : tickets) {
        if (!ticket || ticket->status() != TicketStatus::workQueue)
            continue;
        ticket->setStatus(TicketStatus::backlog);
        ticket->setUpdatedAt(now);
        ModelContext *context = ticket->modelContext();
        if (!context)
            continue;
        if (!contexts.contains(context))
            contexts.append(context);
        const Project *parent = ticket->parent();
        if (!parent)
            continue;
        const QUuid projectId = parent->projectId();
        // Kept before it is sent: a quit before the answer sends it with the next start's sync.
        TicketChangeLedger &ledger = TicketChangeLedger::of(*context);
        ledger.restoreUnsent(projectId);
        ledger.keepUnsent(ticket, projectId, ledger.beginChange(ticket->id()));
        if (!projects.contains(std::pair{QPointer<ModelContext>(context), projectId}))
            projects.append({context, projectId});
    }
    for (const QPointer<ModelContext> &context : std::as_const(contexts)) {
        try {
            context->save();
        } catch (const std::exception &error) {
            Console::line(QStringLiteral("Failed to save tickets moved back to the Backlog: ") + describe(error));
        }
    }
    const QString baseURL = BackendURL::baseURL();
    for (const auto &[context, projectId] : std::as_const(projects))
        startDetached(sendUnsentEdits(baseURL, context, projectId), {});
}

QCoro::Task<> AgileTicketService::sendUnsentEdits(QString baseURL, QPointer<ModelContext> context, QUuid projectId)
{
    if (!context)
        co_return;
    TicketChangeLedger::of(*context).restoreUnsent(projectId);
    const QList<QUuid> ticketIds = TicketChangeLedger::of(*context).unsentOf(projectId);
    for (const QUuid &ticketId : ticketIds) {
        if (!context)
            co_return;
        TicketChangeLedger &ledger = TicketChangeLedger::of(*context);
        const TicketChangeLedger::UnsentEdit *found = ledger.unsentEdit(ticketId);
        if (!found || found->projectId != projectId)
            continue;
        const QPointer<AgileTicket> ticket = found->ticket;
        if (!ticket || ticket->status() == TicketStatus::deleted) {
            ledger.forget(ticketId);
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
        if (!context)
            co_return;
        TicketChangeLedger::of(*context).forgetSent(ticketId, sent);
    }
}

QCoro::Task<> AgileTicketService::applyUpdate(AgileTicket *ticket, Update update)
{
    if (!ticket)
        co_return;
    const PendingChange change = beginLocalChange(ticket->id());
    writeUpdate(ticket, update);
    co_await uploadUpdate(ticket);
}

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

QCoro::Task<> AgileTicketService::deleteTicket(AgileTicket *ticket)
{
    if (!ticket)
        co_return;
    const QUuid ticketId = ticket->id();
    const PendingChange change = beginLocalChange(ticketId);
    const std::optional<QUuid> projectId =
        ticket->parent() ? std::optional<QUuid>(ticket->parent()->projectId()) : std::nullopt;
    ticket->setStatus(TicketStatus::deleted);
    ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    save(QStringLiteral("deleted ticket"));
    // A deleted ticket's edit is not sent any more.
    if (m_modelContext)
        TicketChangeLedger::of(*m_modelContext).forget(ticketId);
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

QCoro::Task<> AgileTicketService::fetchTickets(QUuid projectId)
{
    QPointer<AgileTicketService> self(this);
    const QUrl url = ticketsURL(m_baseURL, projectId);
    // The edits the server has not taken go first: the list then has them.
    co_await sendUnsentEdits(m_baseURL, m_modelContext, projectId);
    const quint64 fetchStarted = m_modelContext ? TicketChangeLedger::of(*m_modelContext).clock() : 0;
    const QList<TicketDTO> tickets = co_await WebService::shared().request<QList<TicketDTO>>(url, HTTPMethod::GET);
    if (!self || !m_modelContext)
        co_return;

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
    if (project)
        mergeFetched(tickets, project, fetchStarted);
}

QCoro::Task<> AgileTicketService::syncAllProjects()
{
    co_await syncAll(0);
}

QCoro::Task<> AgileTicketService::syncAll(quint64 generation)
{
    if (!m_modelContext)
        co_return;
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

bool AgileTicketService::isPolling() const
{
    return m_pollingGeneration != 0;
}

void AgileTicketService::runPollingCycle()
{
    startDetached(pollingCycle(m_pollingGeneration), this, {});
}

QCoro::Task<> AgileTicketService::pollingCycle(quint64 generation)
{
    QPointer<AgileTicketService> self(this);
    co_await syncAll(generation);
    if (self && generation == m_pollingGeneration)
        m_pollingTimer->start(m_pollingInterval);
}

void AgileTicketService::mergeTickets(const QList<TicketDTO> &tickets, Project *project)
{
    mergeFetched(tickets, project, std::numeric_limits<quint64>::max());
}

void AgileTicketService::mergeFetched(const QList<TicketDTO> &tickets, Project *project, quint64 fetchStarted)
{
    if (!project || !m_modelContext || tickets.isEmpty())
        return;
    ModelContext &context = *m_modelContext;
    TicketChangeLedger &ledger = TicketChangeLedger::of(context);
    // Edits kept from before a restart hold their tickets from this merge on.
    ledger.restoreUnsent(project->projectId());

    QHash<QUuid, AgileTicket *> index;
    for (AgileTicket *ticket : project->tickets())
        index.insert(ticket->id(), ticket);
    // New ids of this list: an id named twice makes one ticket, which the later
    // entry updates and which is announced once at most.
    QHash<QUuid, AgileTicket *> created;
    QList<QPointer<AgileTicket>> enqueued;
    QList<PendingChange> enqueuedChanges;
    DiffMatcher diffs(context);
    // The diff ids a ticket of the list does not hold yet, which only the store can answer.
    QList<QUuid> diffIds;
    QSet<QUuid> seenDiffIds;
    for (const TicketDTO &entry : tickets) {
        if (!entry.id || !entry.gitDiff)
            continue;
        QSet<QUuid> held;
        if (const AgileTicket *ticket = index.value(*entry.id)) {
            for (const GitDiff *record : ticket->gitDiff())
                held.insert(record->id());
        }
        for (const GitDiffDTO &diff : *entry.gitDiff) {
            if (diff.id && !held.contains(*diff.id) && !seenDiffIds.contains(*diff.id)) {
                seenDiffIds.insert(*diff.id);
                diffIds.append(*diff.id);
            }
        }
    }
    if (!diffIds.isEmpty())
        diffs.prefetch(diffIds);

    for (const TicketDTO &entry : tickets) {
        if (!entry.id)
            continue;
        AgileTicket *ticket = index.value(*entry.id);
        bool isNew = false;
        if (!ticket) {
            ticket = created.value(*entry.id);
            isNew = true;
        } else if (ledger.changedSince(ticket->id(), fetchStarted)) {
            // The list may predate a local change the server has not seen:
            // the local state stays until a later fetch.
            continue;
        }
        if (!ticket) {
            if (!canCreate(entry))
                continue;
            const QDateTime now = QDateTime::currentDateTimeUtc();
            ticket = new AgileTicket({.id = *entry.id,
                                      .title = *entry.title,
                                      .summary = *entry.summary,
                                      .creator = uuidText(*entry.creator),
                                      .creatorId = entry.creator,
                                      .assignee = uuidText(*entry.assignee),
                                      .assigneeId = entry.assignee,
                                      .status = *entry.status,
                                      .mainFile = *TicketDTO::parsedURL(*entry.mainFile),
                                      .createdAt = now,
                                      .updatedAt = now});
            context.insert(ticket);
            ticket->setParent(project);
            created.insert(*entry.id, ticket);
        }

        applyIncoming(entry, *ticket, diffs);

        if (isNew && ticket->status() == TicketStatus::backlog && isAutoEnqueueEnabled()) {
            ticket->setStatus(TicketStatus::workQueue);
            ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
            if (!enqueued.contains(ticket)) {
                enqueued.append(ticket);
                enqueuedChanges.append(ledger.beginChange(ticket->id()));
                QVariantMap userInfo;
                userInfo.insert(QStringLiteral("object"), QVariant::fromValue(ticket->id()));
                NotificationCenter::defaultCenter().post(didAutoEnqueueTicket, userInfo);
            }
        }
    }

    diffs.removeDetached();
    if (context.hasChanges())
        save(QStringLiteral("merged tickets"));

    if (!enqueued.isEmpty())
        startDetached(updateTickets(m_baseURL, enqueued, enqueuedChanges, QPointer<Project>(project)), this, {});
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
