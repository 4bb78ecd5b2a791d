#include "Doveraz/Tickets/TicketMerge.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/StoredRecord.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/Predicate.h"

#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace doveraz::TicketMerge {

namespace {

// Random (version 4) UUIDs from a generator seeded once from the system's
// source: a system call for each of a long list's id-less diffs costs more
// than the rest of their records.
class RandomUuids
{
public:
    RandomUuids() : RandomUuids(systemSeed()) {}

    QUuid next()
    {
        quint64 bits[2];
        m_generator.fillRange(bits);
        uchar bytes[16];
        std::memcpy(bytes, bits, sizeof bytes);
        bytes[6] = uchar((bytes[6] & 0x0F) | 0x40);   // version 4
        bytes[8] = uchar((bytes[8] & 0x3F) | 0x80);   // the RFC 4122 variant
        return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), sizeof bytes));
    }

private:
    explicit RandomUuids(const std::array<quint32, 8> &seed) : m_generator(seed.data(), qsizetype(seed.size())) {}

    static std::array<quint32, 8> systemSeed()
    {
        std::array<quint32, 8> seed;
        QRandomGenerator::system()->fillRange(seed.data(), qsizetype(seed.size()));
        return seed;
    }

    QRandomGenerator64 m_generator;
};

// Fetches of the records whose `path` is one of the ids, a few hundred ids
// to each (one `isIn`): a long list otherwise asks the store once per id.
QList<FetchDescriptor> byIds(const QString &path, const QList<QUuid> &ids)
{
    constexpr qsizetype idsPerFetch = 200;
    QList<FetchDescriptor> fetches;
    for (qsizetype start = 0; start < ids.size(); start += idsPerFetch) {
        QVariantList some;
        for (const QUuid &id : ids.mid(start, idsPerFetch))
            some.append(QVariant::fromValue(id));
        FetchDescriptor descriptor;
        descriptor.predicate = Predicate::field(path).isIn(some);
        fetches.append(std::move(descriptor));
    }
    return fetches;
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
        try {
            for (const FetchDescriptor &descriptor : byIds(QStringLiteral("id"), ids)) {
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
        if (holdsInOrder(entries, current))
            return;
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

    // Whether the list's records already stand for the entries one for one, in
    // order: the usual case of a poll that changes nothing, answered without
    // building the lookups of records(). An entry with id then takes its
    // fields onto its record, as records() would; an entry without id is the
    // first unused record of the same content there too.
    static bool holdsInOrder(const QList<GitDiffDTO> &entries, const QList<GitDiff *> &current)
    {
        if (entries.size() != current.size())
            return false;
        for (qsizetype at = 0; at < entries.size(); ++at) {
            const GitDiffDTO &entry = entries.at(at);
            GitDiff *record = current.at(at);
            if (entry.id ? record->id() != *entry.id : !entry.sameContent(*record))
                return false;
        }
        for (qsizetype at = 0; at < entries.size(); ++at) {
            const GitDiffDTO &entry = entries.at(at);
            if (!entry.id)
                continue;
            takeFields(*current.at(at), entry);
        }
        return true;
    }

private:
    // The server's fields of a diff both sides know by its id.
    static void takeFields(GitDiff &record, const GitDiffDTO &entry)
    {
        record.setFilename(entry.filename);
        record.setStatus(entry.status);
        record.setChanges(entry.changes);
    }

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
                if (record)
                    takeFields(*record, entry);
            } else {
                for (GitDiff *candidate : std::as_const(unused)) {
                    if (entry.sameContent(*candidate)) {
                        record = candidate;
                        break;
                    }
                }
            }
            if (!record) {
                // Only an entry without id is given a new one: value_or would make
                // one for every entry.
                record = new GitDiff(entry.id ? *entry.id : m_uuids.next(), entry.filename, entry.status,
                                     entry.changes);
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

    ModelContext &m_context;
    QHash<QUuid, GitDiff *> m_created;   // made during this merge, not saved yet
    QHash<QUuid, GitDiff *> m_stored;    // found by prefetch
    bool m_prefetched = false;
    QList<GitDiff *> m_detached;
    RandomUuids m_uuids;
};

// Whether a ticket's associated files are the entry's `files` (`set`, the
// same as a set). Order carries no meaning: the same files in another order
// are no change. The same order, the usual case, is told without building a set.
bool sameFiles(const QList<QUrl> &current, const QList<QUrl> &files, const QSet<QUrl> &set)
{
    return current == files || (current.size() == files.size() && QSet<QUrl>(current.cbegin(), current.cend()) == set);
}

// The list's ticket ids, each once, in list order; `named`, when given,
// counts each id's entries.
QList<QUuid> distinctIds(const ParsedList &list, QHash<QUuid, int> *named = nullptr)
{
    QHash<QUuid, int> counts;
    QList<QUuid> ids;
    for (const TicketDTO &entry : list.tickets) {
        if (entry.id && counts[*entry.id]++ == 0)
            ids.append(*entry.id);
    }
    if (named)
        *named = std::move(counts);
    return ids;
}

// The entry's present fields onto the ticket, in the wire record's order,
// its file URLs as `list` parsed them (entry `at`). Setting a field to the
// value it holds writes nothing.
void applyIncoming(const ParsedList &list, qsizetype at, AgileTicket &ticket, DiffMatcher &diffs)
{
    const TicketDTO &entry = list.tickets.at(at);
    const std::optional<QUrl> &mainFile = list.mainFiles.at(at);
    if (entry.title)
        ticket.setTitle(*entry.title);
    if (entry.summary)
        ticket.setSummary(*entry.summary);
    if (entry.status)
        ticket.setStatus(*entry.status);
    if (mainFile)
        ticket.setMainFile(*mainFile);
    if (const std::optional<QList<QUrl>> &files = list.associatedFiles.at(at)) {
        if (!sameFiles(ticket.associatedFilesArray(), *files, list.associatedFileSets.at(at)))
            ticket.setAssociatedFilesArray(*files);
    }
    if (entry.errorMessage)
        ticket.setErrorMessage(*entry.errorMessage);
    if (entry.completionSummary)
        ticket.setCompletionSummary(*entry.completionSummary);
    if (entry.gitDiff)
        diffs.replace(ticket, *entry.gitDiff);
}

bool canCreate(const TicketDTO &entry, const std::optional<QUrl> &mainFile)
{
    return entry.title && entry.summary && mainFile && entry.status && entry.creator && entry.assignee;
}

QHash<QUuid, AgileTicket *> ticketsById(Project &project)
{
    QHash<QUuid, AgileTicket *> index;
    for (AgileTicket *ticket : project.tickets())
        index.insert(ticket->id(), ticket);
    return index;
}

// A new ticket of the project from an entry that canCreate, in the context.
AgileTicket *makeTicket(ModelContext &context, const TicketDTO &entry, const QUrl &mainFile, Project &project)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto *ticket = new AgileTicket({.id = *entry.id,
                                    .title = *entry.title,
                                    .summary = *entry.summary,
                                    .creator = uuidText(*entry.creator),
                                    .creatorId = entry.creator,
                                    .assignee = uuidText(*entry.assignee),
                                    .assigneeId = entry.assignee,
                                    .status = *entry.status,
                                    .mainFile = mainFile,
                                    .createdAt = now,
                                    .updatedAt = now});
    context.insert(ticket);
    ticket->setParent(&project);
    return ticket;
}

// The values of the records whose `idPath` is one of the ids. Throws
// PersistenceError.
QList<StoredValues> valuesOf(ModelContext &context, const EntitySchema &schema, const QString &idPath,
                             const QList<QUuid> &ids, const QStringList &fields)
{
    QList<StoredValues> found;
    for (const FetchDescriptor &descriptor : byIds(idPath, ids))
        found.append(context.fetchValues(schema, descriptor, fields));
    return found;
}

// Which of the ids the store holds records of that kind for. Throws
// PersistenceError.
QSet<QUuid> storedIds(ModelContext &context, const EntitySchema &schema, const QList<QUuid> &ids)
{
    const QString idField = QStringLiteral("id");
    QSet<QUuid> found;
    for (const StoredValues &stored : valuesOf(context, schema, idField, ids, {idField}))
        found.insert(stored.values.value(0).toUuid());
    return found;
}

// The project whose projectId is given, at most one.
FetchDescriptor projectOfId(const QUuid &projectId)
{
    FetchDescriptor descriptor;
    descriptor.predicate = projectIdIs(projectId);
    descriptor.fetchLimit = 1;
    return descriptor;
}

} // namespace

void moveToWorkQueue(AgileTicket &ticket)
{
    ticket.setStatus(TicketStatus::workQueue);
    ticket.setUpdatedAt(QDateTime::currentDateTimeUtc());
}

Predicate projectIdIs(const QUuid &projectId)
{
    return Predicate::field(QStringLiteral("projectId")) == QVariant::fromValue(projectId);
}

ParsedList ParsedList::parse(QList<TicketDTO> tickets)
{
    ParsedList list;
    list.mainFiles.reserve(tickets.size());
    list.associatedFiles.reserve(tickets.size());
    list.associatedFileSets.reserve(tickets.size());
    for (const TicketDTO &entry : std::as_const(tickets)) {
        list.mainFiles.append(entry.mainFile ? TicketDTO::parsedURL(*entry.mainFile) : std::nullopt);
        if (entry.associatedFiles) {
            QList<QUrl> files = TicketDTO::parsedURLs(*entry.associatedFiles);
            list.associatedFileSets.append(QSet<QUrl>(files.cbegin(), files.cend()));
            list.associatedFiles.append(std::move(files));
        } else {
            list.associatedFileSets.append(QSet<QUrl>());
            list.associatedFiles.append(std::nullopt);
        }
    }
    list.tickets = std::move(tickets);
    return list;
}

void ParsedList::append(const ParsedList &from, qsizetype at)
{
    tickets.append(from.tickets.at(at));
    mainFiles.append(from.mainFiles.at(at));
    associatedFiles.append(from.associatedFiles.at(at));
    associatedFileSets.append(from.associatedFileSets.at(at));
}

ParsedList ParsedList::fromJson(const Json &json)
{
    return parse(decodeJson<QList<TicketDTO>>(json));
}

Enqueued merge(ModelContext &context, TicketChangeLedger &ledger, const ParsedList &list, Project &project,
               quint64 fetchStarted, const Hooks &hooks, const QHash<QUuid, AgileTicket *> *held)
{
    const QList<TicketDTO> &tickets = list.tickets;
    const QHash<QUuid, AgileTicket *> index = held ? *held : ticketsById(project);
    // New ids of this list: an id named twice makes one ticket, which the later
    // entry updates and which is announced once at most.
    QHash<QUuid, AgileTicket *> created;
    Enqueued enqueued;
    DiffMatcher diffs(context);
    // The diff ids a ticket of the list does not hold yet, which only the store can answer.
    QList<QUuid> diffIds;
    QSet<QUuid> seenDiffIds;
    for (const TicketDTO &entry : tickets) {
        if (!entry.id || !entry.gitDiff)
            continue;
        // A ticket's own records are usually the entries' in the same order:
        // the set of its ids is built only for a list that differs there.
        const AgileTicket *ticket = index.value(*entry.id);
        const QList<GitDiff *> current = ticket ? ticket->gitDiff() : QList<GitDiff *>();
        std::optional<QSet<QUuid>> held;
        const auto holds = [&](qsizetype at, const QUuid &id) {
            if (at < current.size() && current.at(at)->id() == id)
                return true;
            if (!held) {
                held.emplace();
                for (const GitDiff *record : current)
                    held->insert(record->id());
            }
            return held->contains(id);
        };
        for (qsizetype at = 0; at < entry.gitDiff->size(); ++at) {
            const GitDiffDTO &diff = entry.gitDiff->at(at);
            if (diff.id && !holds(at, *diff.id) && !seenDiffIds.contains(*diff.id)) {
                seenDiffIds.insert(*diff.id);
                diffIds.append(*diff.id);
            }
        }
    }
    if (!diffIds.isEmpty())
        diffs.prefetch(diffIds);

    for (qsizetype at = 0; at < tickets.size(); ++at) {
        const TicketDTO &entry = tickets.at(at);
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
        // Parsed with the list: a URL parse costs more than the rest of a field.
        const std::optional<QUrl> &mainFile = list.mainFiles.at(at);
        if (!ticket) {
            if (!canCreate(entry, mainFile))
                continue;
            ticket = makeTicket(context, entry, *mainFile, project);
            created.insert(*entry.id, ticket);
        }

        applyIncoming(list, at, *ticket, diffs);

        if (isNew && ticket->status() == TicketStatus::backlog && hooks.autoEnqueue()) {
            moveToWorkQueue(*ticket);
            if (!enqueued.tickets.contains(ticket)) {
                enqueued.tickets.append(ticket);
                enqueued.changes.append(ledger.beginChange(ticket->id()));
                hooks.enqueued(ticket->id());
            }
        }
    }

    diffs.removeDetached();
    return enqueued;
}

Split split(const ParsedList &list, Project &project, const std::function<bool()> &autoEnqueue)
{
    Split parts;
    parts.held = ticketsById(project);
    const QHash<QUuid, AgileTicket *> &held = parts.held;
    parts.allKnown = std::all_of(list.tickets.cbegin(), list.tickets.cend(),
                                 [&](const TicketDTO &entry) { return entry.id && held.contains(*entry.id); });
    if (parts.allKnown)
        return parts;
    bool asked = false;
    for (qsizetype at = 0; at < list.tickets.size(); ++at) {
        const TicketDTO &entry = list.tickets.at(at);
        if (!entry.id)
            continue;
        if (held.contains(*entry.id)) {
            parts.known.append(list, at);
            continue;
        }
        if (!asked) {
            parts.fresh.autoEnqueue = autoEnqueue();
            asked = true;
        }
        parts.fresh.list.append(list, at);
        parts.makesTickets = parts.makesTickets || canCreate(entry, list.mainFiles.at(at));
    }
    return parts;
}

Written writeNew(ModelContext &context, const QUuid &projectId, const NewEntries &entries)
{
    const ParsedList &list = entries.list;
    Written written;
    Project *project = nullptr;
    try {
        const QList<Project *> found = context.fetch<Project>(projectOfId(projectId));
        project = found.isEmpty() ? nullptr : found.first();
    } catch (const PersistenceError &error) {
        Console::line(QStringLiteral("Failed to fetch the project of fetched tickets: ") + error.message());
    }
    // Deleted meanwhile: its list is dropped, as when it was gone before.
    if (!project || project->isDeleted())
        return written;

    QList<QUuid> ticketIds;
    QList<QUuid> diffIds;
    for (const TicketDTO &entry : list.tickets) {
        ticketIds.append(*entry.id);
        for (const GitDiffDTO &diff : entry.gitDiff.value_or(QList<GitDiffDTO>())) {
            if (diff.id)
                diffIds.append(*diff.id);
        }
    }
    QSet<QUuid> storedTickets;
    QSet<QUuid> storedDiffs;
    try {
        storedTickets = storedIds(context, AgileTicket::schema(), ticketIds);
        storedDiffs = storedIds(context, GitDiff::schema(), diffIds);
    } catch (const PersistenceError &) {
        // The merge where the ledger is reads the store on its own, and says so.
        written.left = list;
        return written;
    }
    const auto namesStored = [&](const TicketDTO &entry) {
        if (storedTickets.contains(*entry.id))
            return true;
        for (const GitDiffDTO &diff : entry.gitDiff.value_or(QList<GitDiffDTO>())) {
            if (diff.id && storedDiffs.contains(*diff.id))
                return true;
        }
        return false;
    };

    // None of the diff ids left here is stored: every record is made here.
    DiffMatcher diffs(context);
    diffs.prefetch({});
    QHash<QUuid, AgileTicket *> created;
    QList<AgileTicket *> order;
    QSet<QUuid> enqueued;
    QSet<QUuid> leftIds;
    for (qsizetype at = 0; at < list.tickets.size(); ++at) {
        const TicketDTO &entry = list.tickets.at(at);
        const QUuid &id = *entry.id;
        // A later entry of a left id is left too, so entries apply in list order.
        if (leftIds.contains(id) || namesStored(entry)) {
            leftIds.insert(id);
            written.left.append(list, at);
            continue;
        }
        AgileTicket *ticket = created.value(id);
        const std::optional<QUrl> &mainFile = list.mainFiles.at(at);
        if (!ticket) {
            if (!canCreate(entry, mainFile))
                continue;
            ticket = makeTicket(context, entry, *mainFile, *project);
            created.insert(id, ticket);
            order.append(ticket);
        }
        applyIncoming(list, at, *ticket, diffs);
        if (entries.autoEnqueue && ticket->status() == TicketStatus::backlog) {
            moveToWorkQueue(*ticket);
            enqueued.insert(id);
        }
    }
    diffs.removeDetached();

    if (context.hasChanges())
        context.save();
    written.made.reserve(order.size());
    for (const AgileTicket *ticket : std::as_const(order))
        written.made.append({ticket->persistentModelID(), ticket->id(), enqueued.contains(ticket->id())});
    return written;
}

} // namespace doveraz::TicketMerge

namespace doveraz::TicketMerge {

namespace {

// A stored ticket's fields a merge may set, as values.
struct StoredTicket
{
    PersistentIdentifier record;
    PersistentIdentifier parent;
    QVariantList values;   // storedTicketFields() order
};

const QStringList &storedTicketFields()
{
    static const QStringList fields{QStringLiteral("id"),        QStringLiteral("title"),
                                    QStringLiteral("summary"),   QStringLiteral("status"),
                                    QStringLiteral("mainFile"),  QStringLiteral("associatedFilesArray"),
                                    QStringLiteral("errorMessage"), QStringLiteral("completionSummary"),
                                    QStringLiteral("parent")};
    return fields;
}
enum StoredField { IdValue, TitleValue, SummaryValue, StatusValue, MainFileValue, FilesValue, ErrorValue,
                   CompletionValue, ParentValue };

struct StoredDiff
{
    QUuid id;
    QString filename;
    QString status;
    QString changes;
};

bool differsText(const QVariant &stored, const std::optional<QString> &incoming)
{
    return incoming && stored.toString() != *incoming;
}

bool differsOptionalText(const QVariant &stored, const std::optional<QString> &incoming)
{
    return incoming && (!stored.isValid() || stored.isNull() || stored.toString() != *incoming);
}

// Whether a merge of entry `at` would set something on the stored ticket:
// the checks of applyIncoming and DiffMatcher::holdsInOrder, on values.
bool wouldChange(const ParsedList &list, qsizetype at, const StoredTicket &stored, const QList<StoredDiff> &diffs)
{
    const TicketDTO &entry = list.tickets.at(at);
    const QVariantList &values = stored.values;
    if (differsText(values.at(TitleValue), entry.title) || differsText(values.at(SummaryValue), entry.summary))
        return true;
    if (entry.status && values.at(StatusValue).toString() != rawValue(*entry.status))
        return true;
    if (const std::optional<QUrl> &mainFile = list.mainFiles.at(at); mainFile && values.at(MainFileValue).toUrl() != *mainFile)
        return true;
    if (const std::optional<QList<QUrl>> &files = list.associatedFiles.at(at)) {
        if (!sameFiles(values.at(FilesValue).value<QList<QUrl>>(), *files, list.associatedFileSets.at(at)))
            return true;
    }
    if (differsOptionalText(values.at(ErrorValue), entry.errorMessage)
        || differsOptionalText(values.at(CompletionValue), entry.completionSummary))
        return true;
    if (!entry.gitDiff)
        return false;
    const QList<GitDiffDTO> &incoming = *entry.gitDiff;
    if (incoming.size() != diffs.size())
        return true;
    for (qsizetype i = 0; i < incoming.size(); ++i) {
        const GitDiffDTO &diff = incoming.at(i);
        const StoredDiff &held = diffs.at(i);
        if ((diff.id && held.id != *diff.id) || diff.filename != held.filename || diff.status != held.status
            || diff.changes != held.changes)
            return true;
    }
    return false;
}

} // namespace

QHash<QUuid, AgileTicket *> ticketsNamed(ModelContext &context, Project &project, const ParsedList &list)
{
    const QList<QUuid> ids = distinctIds(list);
    QHash<QUuid, AgileTicket *> index;
    for (const FetchDescriptor &descriptor : byIds(QStringLiteral("id"), ids)) {
        for (AgileTicket *ticket : context.fetch<AgileTicket>(descriptor)) {
            if (ticket->parent() == &project)
                index.insert(ticket->id(), ticket);
        }
    }
    return index;
}

Sorted sortPolled(ModelContext &context, const QUuid &projectId, const ParsedList &list, bool autoEnqueue)
{
    Sorted sorted;
    QHash<QUuid, int> named;
    const QList<QUuid> ids = distinctIds(list, &named);
    if (ids.isEmpty())
        return sorted;

    PersistentIdentifier project;
    QHash<QUuid, StoredTicket> stored;
    QHash<PersistentIdentifier, QList<StoredDiff>> diffs;
    try {
        const QList<StoredValues> projects =
            context.fetchValues(Project::schema(), projectOfId(projectId), {QStringLiteral("projectId")});
        // Deleted meanwhile: its list is dropped, as when it was gone before.
        if (projects.isEmpty())
            return sorted;
        project = projects.first().id;
        for (StoredValues &values :
             valuesOf(context, AgileTicket::schema(), QStringLiteral("id"), ids, storedTicketFields())) {
            const QUuid id = values.values.at(IdValue).toUuid();
            const PersistentIdentifier parent = values.values.at(ParentValue).value<PersistentIdentifier>();
            stored.insert(id, {values.id, parent, std::move(values.values)});
        }
        QList<QUuid> withDiffs;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (it->parent == project)
                withDiffs.append(it.key());
        }
        const QStringList diffFields{QStringLiteral("id"), QStringLiteral("filename"), QStringLiteral("status"),
                                     QStringLiteral("changes"), QStringLiteral("ticket")};
        // In row order, the order a ticket's list of them is loaded in.
        for (const StoredValues &values :
             valuesOf(context, GitDiff::schema(), QStringLiteral("ticket.id"), withDiffs, diffFields)) {
            const QVariantList &v = values.values;
            diffs[v.at(4).value<PersistentIdentifier>()].append(
                {v.at(0).toUuid(), v.at(1).toString(), v.at(2).toString(), v.at(3).toString()});
        }
    } catch (const PersistenceError &error) {
        Console::line(QStringLiteral("Failed to read the stored tickets of a fetched list: ") + error.message());
        for (qsizetype at = 0; at < list.tickets.size(); ++at) {
            if (list.tickets.at(at).id)
                sorted.merged.append(list, at);
        }
        return sorted;
    }

    NewEntries fresh;
    fresh.autoEnqueue = autoEnqueue;
    for (qsizetype at = 0; at < list.tickets.size(); ++at) {
        const TicketDTO &entry = list.tickets.at(at);
        if (!entry.id)
            continue;
        const auto found = stored.constFind(*entry.id);
        if (found == stored.cend()) {
            fresh.list.append(list, at);
            continue;
        }
        if (named.value(*entry.id) > 1 || found->parent != project
            || wouldChange(list, at, *found, diffs.value(found->record)))
            sorted.merged.append(list, at);
    }
    if (!fresh.list.tickets.isEmpty())
        sorted.written = writeNew(context, projectId, fresh);
    return sorted;
}

} // namespace doveraz::TicketMerge
