#include "Doveraz/Tickets/Board/TicketBoardSync.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Persistence/ModelContext.h"

namespace doveraz {

// The board's uploads run one after another in the order they were made:
// uploads sent side by side could reach the server out of order, and an older
// state of a ticket would then overwrite a newer one there. Only the upload
// waits its turn; the fields are written when the update is made, since a
// write made later would undo the moves of the ticket made meanwhile.
struct TicketBoardSync::UpdateQueue
{
    QPointer<AgileTicketService> service;
    struct Entry
    {
        QPointer<AgileTicket> ticket;
        // From the moment the board changed the ticket: a poll answered while
        // the update waits its turn must not undo the change.
        AgileTicketService::PendingChange change;
    };
    QList<Entry> pending;
    bool running = false;
};

TicketBoardSync::TicketBoardSync(QObject *parent)
    : QObject(parent)
{
}

TicketBoardSync::~TicketBoardSync() = default;

void TicketBoardSync::ensureService(TicketChangeLedger *ledger)
{
    if (m_service || !ledger)
        return;
    m_service = new AgileTicketService(*ledger, AgileTicketService::defaultPollingInterval, this);
}

void TicketBoardSync::syncProject(Project *project)
{
    const std::optional<PersistentIdentifier> key =
        project ? std::optional<PersistentIdentifier>(project->persistentModelID()) : std::nullopt;
    if (m_syncedOnce && key == m_syncedProject)
        return;
    m_syncedOnce = true;
    m_syncedProject = key;
    const quint64 generation = ++m_syncGeneration;
    if (!project)
        return;
    startDetached(sync(project, generation), this, {});
}

QCoro::Task<> TicketBoardSync::sync(QPointer<Project> project, quint64 generation)
{
    QPointer<TicketBoardSync> self(this);
    QPointer<AgileTicketService> service = m_service;
    if (!service || !project)
        co_return;
    try {
        co_await service->syncTickets(project);
    } catch (...) {
        // A failing first sync is retried by the polling loop.
    }
    if (!self || !service || generation != m_syncGeneration)
        co_return;
    service->startPolling();
}

void TicketBoardSync::applyUpdate(AgileTicket *ticket, AgileTicketService::Update update)
{
    if (!m_service || !ticket)
        return;
    if (!m_updates)
        m_updates = std::make_shared<UpdateQueue>();
    m_updates->service = m_service;
    AgileTicketService::PendingChange change = m_service->beginLocalChange(ticket->id());
    m_service->writeUpdate(ticket, update);
    m_updates->pending.append({QPointer<AgileTicket>(ticket), std::move(change)});
    if (!m_updates->running)
        startDetached(runUpdates(m_updates), m_service, {});
}

QCoro::Task<> TicketBoardSync::runUpdates(std::shared_ptr<UpdateQueue> queue)
{
    queue->running = true;
    while (!queue->pending.isEmpty() && queue->service) {
        UpdateQueue::Entry entry = queue->pending.takeFirst();
        if (!entry.ticket)
            continue;
        AgileTicket *target = entry.ticket;
        co_await queue->service->uploadUpdate(target);
    }
    queue->pending.clear();
    queue->running = false;
}

} // namespace doveraz
