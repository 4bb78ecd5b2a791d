// Changes made elsewhere: another context's save taken in, rows it deleted
// detached here (a large delete over several event-loop turns), rows it
// updated read again where nothing here is pending.
#include "Platform/Persistence/ModelContext.h"

#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreValueCoding.h"
#include "Platform/UI/SliceScheduler.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace doveraz {

namespace {

// Detached records whose links are freed per event-loop turn: about a
// millisecond of work.
constexpr qsizetype dropLinksBatch = 5000;
// Records of a map parted off by a large merge that are settled per turn
// (marked deleted and their links freed, or put back): about a millisecond
// too, each one's memory being cold by then.
constexpr qsizetype settleBatch = 5000;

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
    QList<PersistentModel *> taken;
    QSet<const EntitySchema *> kinds;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const qsizetype before = taken.size();
        if (partOffDeleted(it.key(), it.value()))
            kinds.insert(&schemaNamed(it.key()));
        else
            takeDeleted(it.key(), it.value(), taken);
        if (taken.size() > before)
            kinds.insert(&taken.last()->entitySchema());
    }
    takeOrphanedInserts(rows, taken, kinds);
    detachTaken(taken, kinds);
}

bool ModelContext::partOffDeleted(const QString &entityName, const QSet<qint64> &rows)
{
    // Most of the kind held here goes (the cache was cleared): its map is
    // parted off whole, in no time, instead of being split in this turn,
    // which with a hundred thousand records was most of it. The records
    // read as deleted through it (isLeaving()) until later turns settle them
    // (settleParted()).
    if (rows.size() * 2 < m_identities.settledCount(entityName) || !m_identities.partOff(entityName, rows))
        return false;
    scheduleTidying();
    return true;
}

void ModelContext::takeOrphanedInserts(const QHash<QString, QSet<qint64>> &rows, QList<PersistentModel *> &taken,
                                       QSet<const EntitySchema *> &kinds)
{
    if (m_inserted.isEmpty() || (taken.isEmpty() && kinds.isEmpty()))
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
    for (qint64 row : rows) {
        // Ones deleted here already stay to this context's own save.
        PersistentModel *record = m_identities.find(entityName, row);
        if (!record || record->isDeleted())
            continue;
        record->markDeleted({});
        taken.append(record);
        m_identities.remove(entityName, row, record);
    }
}

void ModelContext::detachTaken(const QList<PersistentModel *> &records, const QSet<const EntitySchema *> &kinds)
{
    if (records.isEmpty() && kinds.isEmpty())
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
    // Records parted off and kept are tidied as they are settled; until
    // then their reads leave the deleted out.
    scrubReferences(kinds, [](const PersistentModel *item) { return item->isDeleted(); }, true, Reach::Settled);
    // Except what a save writes: a changed record's end that went is written
    // as none, not as the deleted row (which the store refuses), whether or
    // not the record is settled yet (with nothing parted off, the scrub above
    // reached them all). Over a copy: a change signal's slot may change or
    // delete records, and so the set.
    if (m_identities.hasParted()) {
        const QList<PersistentModel *> changed = m_changed.values();
        for (PersistentModel *record : changed) {
            if (!record->isDeleted())
                scrubRecord(record, [](const PersistentModel *item) { return item->isDeleted(); });
        }
    }
    if (records.isEmpty())
        return;
    m_linksToDrop.append(records);
    scheduleTidying();
}

bool ModelContext::isLeaving(const PersistentModel &record) const
{
    if (!m_identities.hasParted() || record.storedRow() <= 0)
        return false;
    return m_identities.isGone(record.entitySchema().name, record.storedRow(), &record);
}

bool ModelContext::settleParted(qsizetype count)
{
    if (!m_identities.hasParted())
        return false;
    QList<PersistentModel *> kept;
    const bool more = m_identities.settle(
        count,
        [](PersistentModel *record) {
            record->markDeleted({});
            record->dropLinks({});
        },
        [&kept](PersistentModel *record) { kept.append(record); });
    // Their lists and ends lose what went while they were parted off.
    for (PersistentModel *record : std::as_const(kept))
        scrubRecord(record, [](const PersistentModel *item) { return item->isDeleted(); });
    return more;
}

void ModelContext::scheduleTidying()
{
    // On the window's thread the turns are shared with the views' slices.
    if (QCoreApplication *application = QCoreApplication::instance(); application && thread() == application->thread()) {
        SliceScheduler::shared().postOnce(this, m_tidyingPosted, [this] { dropDetachedLinks(); });
        return;
    }
    if (!m_dropLinksTimer.isActive())
        m_dropLinksTimer.start();
}

void ModelContext::dropDetachedLinks()
{
    const bool moreParted = settleParted(settleBatch);
    // From the end, so the list only shrinks.
    const qsizetype keep = std::max<qsizetype>(0, m_linksToDrop.size() - dropLinksBatch);
    for (qsizetype i = keep; i < m_linksToDrop.size(); ++i)
        m_linksToDrop.at(i)->dropLinks({});
    m_linksToDrop.resize(keep);
    if (!m_linksToDrop.isEmpty() || moreParted)
        scheduleTidying();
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
