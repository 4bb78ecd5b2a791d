// Changes made elsewhere: another context's save taken in, rows it deleted
// detached here (a large delete over several event-loop turns), rows it
// updated read again where nothing here is pending.
#include "Platform/Persistence/ModelContext.h"

#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreValueCoding.h"

#include <algorithm>
#include <utility>

namespace doveraz {

namespace {

// Detached records whose links are freed per event-loop turn: about a
// millisecond of work.
constexpr qsizetype dropLinksBatch = 5000;
// Records taken out by a large merge that are marked deleted per turn: about
// a millisecond too, each one's memory being cold by then.
constexpr qsizetype markLeavingBatch = 10000;

} // namespace

bool ModelContext::reload(PersistentModel *record)
{
    try {
        const EntitySchema &schema = record->entitySchema();
        QSqlQuery &query = prepared(QStringLiteral("SELECT %1 FROM %2 WHERE \"_pk\" = ?")
                                        .arg(selectColumns(schema), quotedSqlName(schema.name)));
        run(query, {record->storedRow()});
        const bool found = query.next();
        if (found)
            applyRow(record, StoredRow(nullptr, &query, schema, storedMembers(schema)), true);
        query.finish();
        if (!found)
            detachDeleted(record);
        return found;
    } catch (const std::exception &error) {
        qWarning("store: cannot reload a %s: %s", qPrintable(record->entitySchema().name), error.what());
        m_container->checkAfterFailedRead(m_db, {});
        return false;
    }
}

void ModelContext::refault(PersistentModel *record)
{
    const EntitySchema &schema = record->entitySchema();
    for (int i = 0; i < schema.members.size(); ++i) {
        // Lists only: an attribute's slot would be decoded for nothing.
        if (!schema.member(i).isToMany())
            continue;
        PersistentModel::Slot &slot = record->slot(i, {});
        if (!slot.loaded || record->storedRow() <= 0)
            continue;
        slot.loaded = false;
        slot.list.clear();
        record->notifyMemberChanged(i, {});
    }
}

void ModelContext::detachDeleted(PersistentModel *record)
{
    if (record->isDeleted()) {
        unregister(record);
        return;
    }
    record->markDeleted({});
    unregister(record);
    detachTaken({record}, {&record->entitySchema()});
}

void ModelContext::detachDeleted(const QHash<QString, QSet<qint64>> &rows)
{
    qsizetype count = 0;
    for (const QSet<qint64> &kind : rows)
        count += kind.size();
    QList<PersistentModel *> taken;
    taken.reserve(count);
    QSet<const EntitySchema *> kinds;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const qsizetype before = taken.size();
        takeDeleted(it.key(), it.value(), taken);
        if (taken.size() > before)
            kinds.insert(&taken.last()->entitySchema());
    }
    takeOrphanedInserts(rows, taken, kinds);
    detachTaken(taken, kinds);
}

void ModelContext::takeOrphanedInserts(const QHash<QString, QSet<qint64>> &rows, QList<PersistentModel *> &taken,
                                       QSet<const EntitySchema *> &kinds)
{
    if (m_inserted.isEmpty() || taken.isEmpty())
        return;
    const auto ownerGone = [&](PersistentModel *record) {
        const EntitySchema &schema = record->entitySchema();
        for (int i = 0; i < schema.members.size(); ++i) {
            const SchemaMember &m = schema.member(i);
            if (!m.isToOne())
                continue;
            const EntitySchema &target = schemaNamed(m.target);
            if (target.member(target.memberIndex(m.inverse)).deleteRule != DeleteRule::Cascade)
                continue;
            const PersistentModel::Slot &slot = record->slot(i, {});
            if (slot.resolved ? (slot.target && slot.target->isDeleted())
                              : (slot.pendingRow > 0 && rows.value(m.target).contains(slot.pendingRow)))
                return true;
        }
        return false;
    };
    // Until nothing more goes: a new diff of a new ticket of a deleted project.
    qsizetype dropped = 0;
    for (bool more = true; more;) {
        more = false;
        for (PersistentModel *record : std::as_const(m_inserted)) {
            if (record->isDeleted() || !ownerGone(record))
                continue;
            record->markDeleted({});
            taken.append(record);
            kinds.insert(&record->entitySchema());
            ++dropped;
            more = true;
        }
    }
    if (!dropped)
        return;
    m_inserted.removeIf([](PersistentModel *record) { return record->isDeleted(); });
    DeferredSave::reportDroppedInserts(dropped);
}

void ModelContext::takeDeleted(const QString &entityName, const QSet<qint64> &rows, QList<PersistentModel *> &taken)
{
    IdentityMap::Rows *found = m_identities.rowsOf(entityName);
    if (!found)
        return;
    IdentityMap::Rows &registered = *found;
    const auto take = [&taken](PersistentModel *record) {
        record->markDeleted({});
        taken.append(record);
    };
    // Most of the kind held here goes (the cache was cleared): one walk over
    // the map's keys, the few that stay moved to a new one, instead of
    // erasing entry by entry. The records that go are not touched here: with
    // a hundred thousand of them, reaching each one's memory to set its flag
    // took most of the turn. They read as deleted through the map they were
    // taken from (isLeaving()) until later turns mark them.
    if (rows.size() * 2 >= registered.size()) {
        QHash<qint64, PersistentModel *> kept;
        Leaving leaving;
        leaving.records.reserve(rows.size());
        for (auto it = registered.cbegin(); it != registered.cend(); ++it) {
            if (!rows.contains(it.key()))
                kept.insert(it.key(), it.value());
            else
                leaving.records.append(it.value());
        }
        if (leaving.records.isEmpty()) {
            registered = std::move(kept);
            return;
        }
        // Ones deleted here already are in the list too; their rows stay left
        // to this context's own save, and freeing their links twice is harmless.
        taken.append(leaving.records);
        leaving.schema = &leaving.records.first()->entitySchema();
        leaving.rows = rows;
        leaving.held = std::move(registered);
        registered = std::move(kept);
        m_leaving.append(std::move(leaving));
        return;
    }
    for (qint64 row : rows) {
        const auto it = registered.find(row);
        if (it == registered.end() || it.value()->isDeleted())
            continue;
        take(it.value());
        registered.erase(it);
    }
}

void ModelContext::detachTaken(const QList<PersistentModel *> &records, const QSet<const EntitySchema *> &kinds)
{
    if (records.isEmpty())
        return;
    // Pending work on them is moot. Records deleted here before were taken
    // out of these at their remove(), so the flag names exactly these.
    if (!m_changed.isEmpty()) {
        const qsizetype dropped = m_changed.removeIf([](PersistentModel *record) { return record->isDeleted(); });
        if (dropped > 0)
            DeferredSave::reportDroppedChanges(dropped);
    }
    if (!m_linkOps.isEmpty())
        m_linkOps.removeIf([](const LinkOp &op) { return op.owner->isDeleted() || op.other->isDeleted(); });
    scrubReferences(kinds, [](const PersistentModel *item) { return item->isDeleted(); }, true);
    m_linksToDrop.append(records);
    if (!m_dropLinksTimer.isActive())
        m_dropLinksTimer.start();
}

bool ModelContext::isLeaving(const PersistentModel &record) const
{
    if (m_leaving.isEmpty() || record.storedRow() <= 0)
        return false;
    for (const Leaving &leaving : m_leaving) {
        if (leaving.schema == &record.entitySchema() && leaving.rows.contains(record.storedRow())
            && leaving.held.value(record.storedRow()) == &record)
            return true;
    }
    return false;
}

void ModelContext::markLeaving(qsizetype count)
{
    while (!m_leaving.isEmpty() && count > 0) {
        QList<PersistentModel *> &records = m_leaving.first().records;
        const qsizetype keep = std::max<qsizetype>(0, records.size() - count);
        for (qsizetype i = keep; i < records.size(); ++i)
            records.at(i)->markDeleted({});
        count -= records.size() - keep;
        records.resize(keep);
        if (records.isEmpty())
            m_leaving.removeFirst();
    }
}

void ModelContext::dropDetachedLinks()
{
    markLeaving(markLeavingBatch);
    // From the end, so the list only shrinks.
    const qsizetype keep = std::max<qsizetype>(0, m_linksToDrop.size() - dropLinksBatch);
    for (qsizetype i = keep; i < m_linksToDrop.size(); ++i)
        m_linksToDrop.at(i)->dropLinks({});
    m_linksToDrop.resize(keep);
    if (!m_linksToDrop.isEmpty() || !m_leaving.isEmpty())
        m_dropLinksTimer.start();
}

void ModelContext::mergeChanges(const StoreChanges &changes)
{
    m_deferral.otherCommitTakenIn();
    // The save went into the store's file as it is now.
    try {
        followStoreFile();
    } catch (const std::exception &error) {
        // Its reads fail below and are told as such.
        qWarning("store: cannot open the store's new file: %s", error.what());
    }
    detachDeleted(changes.deleted);
    for (auto it = changes.updated.cbegin(); it != changes.updated.cend(); ++it) {
        for (qint64 row : it.value()) {
            PersistentModel *record = m_identities.find(it.key(), row);
            // Pending changes here win over the other context's.
            if (!record || record->isDeleted() || !record->changedMembers({}).isEmpty() || record->hasTouchedLists({}))
                continue;
            if (reload(record))
                refault(record);
        }
    }
    emit storeDidChange();
    // The other writer is done: a save that waited for it goes now.
    m_deferral.retry();
}

} // namespace doveraz
