#pragma once

#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Tickets/TicketDTO.h"
#include "Platform/Persistence/PersistentIdentifier.h"
#include "Platform/Persistence/Predicate.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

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

// A server list with its entries' file URLs parsed, which costs more than the
// rest of a merge that changes nothing: a fetch makes it where the list is
// decoded, off the GUI thread. One element per ticket in each list.
struct ParsedList
{
    QList<TicketDTO> tickets;
    QList<std::optional<QUrl>> mainFiles;         // TicketDTO::parsedURL of mainFile
    QList<std::optional<QList<QUrl>>> associatedFiles;   // TicketDTO::parsedURLs, no repeats
    QList<QSet<QUrl>> associatedFileSets;         // the same as a set, empty when absent

    static ParsedList parse(QList<TicketDTO> tickets);
    // Appends entry `at` of `from`, with its parsed URLs.
    void append(const ParsedList &from, qsizetype at);
    // Decodes a list as QList<TicketDTO> does (same errors), then parses it.
    static ParsedList fromJson(const Json &json);
};

// Known ids take the entry's present fields, unless the ledger holds a change
// of theirs the list (requested at the ledger's clock value fetchStarted) may
// predate; new ids with enough fields become tickets of the project; local-only
// tickets stay as they are. Diff entries reuse the records that stand for them,
// and records no ticket holds any more are removed from the context. `held`:
// the project's tickets by id, when the caller has them at hand (Split).
Enqueued merge(ModelContext &context, TicketChangeLedger &ledger, const ParsedList &list, Project &project,
               quint64 fetchStarted, const Hooks &hooks, const QHash<QUuid, AgileTicket *> *held = nullptr);

// The project's tickets the list's entries name, by id, fetched by their ids
// (a few hundred to a query): what merge() needs of the project's tickets
// for that list. Throws PersistenceError.
QHash<QUuid, AgileTicket *> ticketsNamed(ModelContext &context, Project &project, const ParsedList &list);

// The entries of ids the project does not hold, which a context of the
// ticket writer's thread makes tickets of, and whether a new ticket that
// arrives in the Backlog moves to the Work Queue (asked where the list came
// in, on the GUI thread).
struct NewEntries
{
    ParsedList list;
    bool autoEnqueue = false;
};

// A fetched list cut in two: the entries of tickets the project holds, merged
// where the ledger is, and those of new ids (entries without id are dropped,
// as a merge skips them).
struct Split
{
    // Every entry names a ticket the project holds (a poll that brings
    // nothing new): `known` is left empty, the list itself is it.
    bool allKnown = false;
    // The project's tickets by id as they were when the list was cut.
    QHash<QUuid, AgileTicket *> held;
    ParsedList known;
    NewEntries fresh;
    // Whether an entry of a new id has the fields a ticket needs.
    bool makesTickets = false;
};
// Asks autoEnqueue once, when the list has an entry of a new id.
Split split(const ParsedList &list, Project &project, const std::function<bool()> &autoEnqueue);

// A ticket moved to the Work Queue now.
void moveToWorkQueue(AgileTicket &ticket);
// The projects of that projectId (one at most).
Predicate projectIdIs(const QUuid &projectId);

// What writeNew did.
struct Written
{
    struct Made
    {
        PersistentIdentifier record;
        QUuid id;
        bool enqueued = false;   // moved to the Work Queue
    };
    // The tickets made, in list order.
    QList<Made> made;
    // Entries whose ticket or one of whose diff ids was stored by the time
    // the writer looked (another service's poll, a list naming another
    // project's ticket), and every later entry of their ids: only a merge
    // where the ledger is may change stored tickets.
    ParsedList left;
};
// On a context of its own (autosave off), with nothing pending: the project
// of that id (none: nothing is written), the entries' tickets with their
// diffs as merge() makes new ones, the new Backlog ones moved to the Work
// Queue when entries.autoEnqueue, and one save. Throws what the save throws,
// so the actor drops the changes.
Written writeNew(ModelContext &context, const QUuid &projectId, const NewEntries &entries);

// A polled list sorted against what the store holds, on a context of the
// ticket writer's thread with nothing pending: the entries of new ids are
// written as writeNew writes them (`written`); `merged` keeps, in list
// order, the entries a merge where the ledger is must see: those of stored
// tickets whose present fields or diffs differ from the stored ones, every
// entry of an id the list names twice, and those of ids stored outside the
// project. An entry of a stored ticket of the project that changes nothing
// is dropped, as is one without id. Reads values only; where the store
// cannot be read, every entry with id is in `merged`. Throws what the save
// of the new tickets throws.
struct Sorted
{
    Written written;
    ParsedList merged;
};
Sorted sortPolled(ModelContext &context, const QUuid &projectId, const ParsedList &list, bool autoEnqueue);

} // namespace TicketMerge

// A fetched list is only ever read.
template<>
struct JsonCoder<TicketMerge::ParsedList>
{
    static TicketMerge::ParsedList decode(const Json &json) { return TicketMerge::ParsedList::fromJson(json); }
    // The list read straight from the text, with the errors of decode.
    static TicketMerge::ParsedList decodeText(QByteArrayView text)
    {
        return TicketMerge::ParsedList::parse(decodeJsonText<QList<TicketDTO>>(text));
    }
};

} // namespace doveraz
