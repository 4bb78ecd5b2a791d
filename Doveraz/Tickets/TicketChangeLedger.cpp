/*
 * Tells whether a ticket changed locally while a list was being fetched, and keeps the edits that
 * were not sent. A change is a shared token: the ticket counts as pending while a holder keeps it,
 * and the release of the last one stamps the ticket with the next tick of a counter. An unsent
 * edit holds its token, so its ticket stays pending until the edit is forgotten. The ids of such
 * edits are also in the user defaults, from which restoreUnsent rebuilds the entries project by
 * project.
 */
#include "Doveraz/Tickets/TicketChangeLedger.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Tickets/StoredRecord.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/RetainedWork.h"


#include <QStringList>
#include <QVariantMap>

namespace doveraz {

namespace {

// The ids of unsent edits kept in the user defaults: project id text → ticket
// id texts. Changed one id at a time, since a project's ids not restored yet
// are only here.
QVariantMap storedUnsentIds()
{
    return UserDefaults::standard().value(TicketChangeLedger::unsentEditsKey).toMap();
}

void storeUnsentIds(const QVariantMap &ids)
{
    if (ids.isEmpty())
        UserDefaults::standard().remove(TicketChangeLedger::unsentEditsKey);
    else
        UserDefaults::standard().setValue(TicketChangeLedger::unsentEditsKey, ids);
}

void keepUnsentId(const QUuid &projectId, const QUuid &ticketId)
{
    QVariantMap ids = storedUnsentIds();
    QStringList tickets = ids.value(uuidText(projectId)).toStringList();
    // An id already listed causes no second entry and no write.
    if (tickets.contains(uuidText(ticketId)))
        return;
    tickets.append(uuidText(ticketId));
    ids.insert(uuidText(projectId), tickets);
    storeUnsentIds(ids);
}

// Goes through the lists of all projects, since the caller has only the ticket id, and erases a
// project whose list becomes empty.
void dropUnsentId(const QUuid &ticketId)
{
    QVariantMap ids = storedUnsentIds();
    bool dropped = false;
    for (auto project = ids.begin(); project != ids.end();) {
        QStringList tickets = project->toStringList();
        if (tickets.removeAll(uuidText(ticketId)) == 0) {
            ++project;
            continue;
        }
        dropped = true;
        if (tickets.isEmpty()) {
            project = ids.erase(project);
        } else {
            *project = tickets;
            ++project;
        }
    }
    if (dropped)
        storeUnsentIds(ids);
}

} // namespace

const QString TicketChangeLedger::unsentEditsKey = QStringLiteral("AgileTicket_UnsentEdits");

struct TicketChangeLedger::Token
{
    Token(TicketChangeLedger &ledger, const QUuid &id) : ledger(&ledger), ticketId(id) { ++ledger.m_pending[ticketId]; }
    ~Token()
    {
        // A change that outlives its ledger ends with nothing left to tell.
        if (ledger)
            ledger->endChange(ticketId);
    }
    Q_DISABLE_COPY_MOVE(Token)

    QPointer<TicketChangeLedger> ledger;
    QUuid ticketId;
};

TicketChangeLedger::TicketChangeLedger(ModelContext &context, QObject *parent)
    : QObject(parent)
    , m_context(&context)
{
}

// A token's QPointer is cleared only in QObject's destructor, after the members are gone, so
// leaving the tokens to member destruction could have them call endChange on maps already
// destroyed.
TicketChangeLedger::~TicketChangeLedger()
{
    // The unsent edits' changes end while the ledger they end in is whole.
    m_unsent.clear();
    // A list being written goes on to its save; the window that closed does
    // not wait for it.
    if (m_ticketWriter)
        letGoOnWorker(*m_writerStore, std::move(m_ticketWriter));
}

ModelActor &TicketChangeLedger::ticketWriter()
{
    if (!m_ticketWriter) {
        Q_ASSERT(m_context);
        // Kept beside the writer so that the destructor can hand it over without going through
        // m_context.
        m_writerStore = &m_context->container();
        m_ticketWriter = std::make_unique<ModelActor>(*m_writerStore, QStringLiteral("ticket writer"));
    }
    return *m_ticketWriter;
}

TicketChangeLedger::PendingChange TicketChangeLedger::beginChange(const QUuid &ticketId)
{
    return PendingChange(std::make_shared<Token>(*this, ticketId));
}

// Changes to one ticket may overlap: with two pending, the first end leaves a count of 1 and the
// ticket still pending, yet each end takes a new tick.
void TicketChangeLedger::endChange(const QUuid &ticketId)
{
    if (--m_pending[ticketId] <= 0)
        m_pending.remove(ticketId);
    m_lastEnded.insert(ticketId, ++m_clock);
}

bool TicketChangeLedger::changedSince(const QUuid &ticketId, quint64 fetchStarted) const
{
    // With fetchStarted at 5, an end stamped 5 gives false and one stamped 6 gives true. A ticket
    // without entries reads as 0 in both maps.
    return m_pending.value(ticketId) > 0 || m_lastEnded.value(ticketId) > fetchStarted;
}

void TicketChangeLedger::restoreUnsent(const QUuid &projectId)
{
    if (m_restoredProjects.contains(projectId) || !m_context)
        return;
    const QStringList kept = storedUnsentIds().value(uuidText(projectId)).toStringList();
    for (const QString &text : kept) {
        const QUuid ticketId(text);
        // An edit kept in this run, or restored before an earlier attempt failed, holds its own
        // token; replacing it would release that one.
        if (m_unsent.contains(ticketId))
            continue;
        AgileTicket *ticket = nullptr;
        try {
            ticket = storedRecord<AgileTicket>(*m_context, ticketId);
        } catch (const PersistenceError &error) {
            // The ids stay; the next merge or send tries again.
            Console::line(QStringLiteral("Failed to fetch tickets with unsent edits: ") + error.message());
            return;
        }
        // Such a ticket gets no entry, and its id leaves the defaults so that it is not looked up
        // again. The loop runs over its own copy of the list, so dropping ids here does not
        // disturb it.
        if (!ticket || ticket->isDeleted() || ticket->status() == TicketStatus::deleted) {
            dropUnsentId(ticketId);
            continue;
        }
        m_unsent.insert(ticketId, {ticket, projectId, beginChange(ticketId)});
    }
    // Reached only when every id was handled, so a failed fetch leaves the project open for
    // another attempt.
    m_restoredProjects.insert(projectId);
}

void TicketChangeLedger::keepUnsent(AgileTicket *ticket, const QUuid &projectId, PendingChange change)
{
    if (!ticket)
        return;
    // Replaces an earlier edit of the same ticket and lets go of its token. The new token is
    // already counted, so the ticket does not stop being pending in between.
    m_unsent.insert(ticket->id(), UnsentEdit{ticket, projectId, std::move(change)});
    keepUnsentId(projectId, ticket->id());
}

void TicketChangeLedger::forget(const QUuid &ticketId)
{
    m_unsent.remove(ticketId);
    dropUnsentId(ticketId);
}

void TicketChangeLedger::forgetSent(const QUuid &ticketId, const PendingChange &sent)
{
    const auto current = m_unsent.constFind(ticketId);
    // Compares the tokens, not the ticket: if a newer edit was kept while this one was being sent,
    // the entry holds another token and stays unsent.
    if (current != m_unsent.cend() && current->change == sent)
        forget(ticketId);
}

QList<QUuid> TicketChangeLedger::unsentOf(const QUuid &projectId) const
{
    QList<QUuid> ticketIds;
    for (auto edit = m_unsent.cbegin(); edit != m_unsent.cend(); ++edit) {
        if (edit->projectId == projectId)
            ticketIds.append(edit.key());
    }
    return ticketIds;
}

const TicketChangeLedger::UnsentEdit *TicketChangeLedger::unsentEdit(const QUuid &ticketId) const
{
    const auto found = m_unsent.constFind(ticketId);
    // The pointer leads into m_unsent, so use it before entries are added or removed.
    return found == m_unsent.cend() ? nullptr : &*found;
}

} // namespace doveraz
