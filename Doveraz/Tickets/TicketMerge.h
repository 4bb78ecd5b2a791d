#pragma once

#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Tickets/TicketDTO.h"

#include <QList>
#include <QPointer>
#include <QUuid>

#include <functional>

namespace doveraz {

class AgileTicket;
class ModelContext;
class Project;

// Folds a server ticket list into a project's tickets in the store: no
// requests, no widgets, no save. GUI thread, on the project's context.
namespace TicketMerge {

// The new server tickets the merge moved to the Work Queue, in list order,
// each with the change that holds it until its upload has ended.
struct Enqueued
{
    QList<QPointer<AgileTicket>> tickets;
    QList<TicketChangeLedger::PendingChange> changes;
};

// What the merge asks of its caller while it runs.
struct Hooks
{
    // Asked for each new ticket that arrives in the Backlog: whether it moves
    // to the Work Queue.
    std::function<bool()> autoEnqueue;
    // Told the id of each ticket moved to the Work Queue, once, as it moves.
    std::function<void(const QUuid &)> enqueued;
};

// Known ids take the entry's present fields, unless the ledger holds a change
// of theirs the list (requested at the ledger's clock value fetchStarted) may
// predate; new ids with enough fields become tickets of the project; local-only
// tickets stay as they are. Diff entries reuse the records that stand for them,
// and records no ticket holds any more are removed from the context.
Enqueued merge(ModelContext &context, TicketChangeLedger &ledger, const QList<TicketDTO> &tickets, Project &project,
               quint64 fetchStarted, const Hooks &hooks);

} // namespace TicketMerge

} // namespace doveraz
