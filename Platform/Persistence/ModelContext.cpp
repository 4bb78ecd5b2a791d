/*
 * Keeps one object in memory per stored row of a connection, reads rows on demand and gathers
 * edits until a save writes them. A fetch builds its SQL, steps the rows and passes each to
 * materialise(), which finds or makes the object and fills it through applyRow(). Edits collect in
 * m_inserted, m_changed, m_pendingDeletes and m_linkOps; list loads lay these over the stored
 * rows, and a timer leads to the save. After the commit, reconcileAfterCommit() empties the four
 * and lines the objects up with the store. The connection is swapped between reads when the store
 * file has been written anew.
 */
#include "Platform/Persistence/ModelContext.h"

#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreValueCoding.h"
#include "Platform/Persistence/StoreWriteHealth.h"

#include <QCoro/QCoroFuture>

#include <QFuture>
#include <QSqlError>
#include <QThread>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>
#include <utility>

namespace doveraz {

namespace {

// The main context writes pending changes this long after the first of them.
constexpr int autosaveDelayMilliseconds = 1000;

} // namespace

ModelContext::ModelContext(ModelContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_failedSaveDelay(firstFailedSaveRetry)
    , m_deferral([this] { return save(); })
{
    // Read before the connection is opened: if the store is written anew in between, the older
    // number no longer matches and followStoreFile() reopens. Read afterwards, it could pass off a
    // connection to the old file as current.
    m_fileGeneration = container.fileGeneration({});
    m_db = container.newConnection(m_connectionName, {});
    m_autosaveTimer.setSingleShot(true);
    m_autosaveTimer.setInterval(autosaveDelayMilliseconds);
    connect(&m_autosaveTimer, &QTimer::timeout, this, &ModelContext::autosave);
    m_failedSaveTimer.setSingleShot(true);
    connect(&m_failedSaveTimer, &QTimer::timeout, this, &ModelContext::autosave);
    // An interval of 0 runs dropDetachedLinks() once control is back in the event loop, so several
    // starts within one turn lead to one run.
    m_dropLinksTimer.setSingleShot(true);
    m_dropLinksTimer.setInterval(0);
    connect(&m_dropLinksTimer, &QTimer::timeout, this, &ModelContext::dropDetachedLinks);
    // Registered last, when the connection and timers are ready, since the container may call a
    // registered context about other contexts' commits.
    container.registerContext(this, {});
}

// Teardown depends on its order: the context leaves the container first, then makes its last save
// while the connection is still open, then lets go of the records, and closes the connection at
// the end. Changes of a context with autosave off and no deferred save are not written here.
ModelContext::~ModelContext()
{
    m_container->unregisterContext(this, {});
    // Quitting within the autosave delay, while a save waits for the store
    // or after saves failed, must not lose the last changes: this one save
    // may wait, and what it cannot write is told.
    m_deferral.stopRetrying();
    m_failedSaveTimer.stop();
    const bool deferred = m_deferral.isActive();
    // Worked out before m_autosave is cleared on the next line; afterwards an autosaving context
    // would look like one whose changes are not to be saved. With autosave off, autosave-driven
    // retries are not started again by a failure in this save.
    const bool lastSave = (m_autosave || deferred) && hasChanges();
    m_autosave = false;
    m_waitsForStore = true;
    m_deferral.forgetOtherCommits();
    if (lastSave) {
        try {
            save();
        } catch (...) {
            StoreWriteHealth::shared().changesLostAtClose(m_container->path(), std::current_exception());
        }
    }
    // Whoever still waits on a deferred save gets an answer: an error if changes are left over
    // after the last try, otherwise success.
    m_deferral.finish(hasChanges() ? std::make_exception_ptr(PersistenceError(
                                      QStringLiteral("save failed: the store was closed first")))
                                : nullptr);
    // The records go with this object; they must not call back into it.
    m_identities.settle(
        std::numeric_limits<qsizetype>::max(), [](PersistentModel *record) { record->markDeleted({}); },
        [](PersistentModel *) {});
    // Records are made children of the context in materialise() and insert(), so the direct
    // children are the ones to cut loose before QObject deletes them.
    for (PersistentModel *record : findChildren<PersistentModel *>(Qt::FindDirectChildrenOnly)) {
        record->setContext(nullptr, {});
        record->dropLinks({});
    }
    // The flag is set while the entry still leads to the work; once the list is cleared, this
    // context has no way left to tell it that its rows are not wanted.
    for (const ReadAhead &ahead : std::as_const(m_readAheads))
        ahead.work->dropped.store(true);
    m_readAheads.clear();
    // Qt wants no query or QSqlDatabase copy left on a connection when removeDatabase() is called.
    // Hence the cached statements go first, then the connection is closed and the member replaced
    // by an empty one.
    forgetStatements();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Turning autosave on with changes already pending starts the timer at once, as noteChange() would
// otherwise start it only at the next edit. Turning it on again while the timer runs restarts the
// delay.
void ModelContext::setAutosaveEnabled(bool enabled)
{
    m_autosave = enabled;
    if (!enabled)
        m_autosaveTimer.stop();
    else if (hasChanges())
        m_autosaveTimer.start();
}

// Both the autosave timer and the failed-save timer end here. The failing flag is copied before
// save(), because retryFailedSave() sets it: a first failure finds it false and is reported, later
// ones in the same run find it true and stay quiet.
void ModelContext::autosave()
{
    if (!hasChanges())
        return;
    // Said once; the notice in the window stays while the tries go on.
    const bool failing = m_saveFailing;
    try {
        save();
    } catch (const std::exception &error) {
        if (!failing)
            DeferredSave::reportAutosaveError(error);
    }
}

// Starts the timer with the current delay and doubles it for the next failure, up to
// failedSaveRetryLimit. A first delay d gives waits of d, 2d, 4d and so on until the limit holds.
// With autosave off the failure is noted but no retry is planned.
void ModelContext::retryFailedSave()
{
    m_saveFailing = true;
    if (!m_autosave)
        return;
    m_failedSaveTimer.start(m_failedSaveDelay);
    m_failedSaveDelay = std::min(m_failedSaveDelay * 2, failedSaveRetryLimit);
}

// Moves to the new file if the container's generation has gone past this connection's. While
// m_reads is not 0 the move is put off, because reopening drops the statements and closes the
// connection; the next call with no read under way makes it.
void ModelContext::followStoreFile()
{
    if (m_reads == 0 && m_fileGeneration != m_container->fileGeneration({}))
        reopenConnection();
}

void ModelContext::reopenConnection()
{
    forgetStatements();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    // Taken before the file is opened: a change after it is seen at the next
    // check. A connection that cannot be opened is tried again then.
    const quint64 generation = m_container->fileGeneration({});
    m_db = m_container->newConnection(m_connectionName, {});
    // SQLite keeps the synchronous setting per connection, so a fresh one has to be given it
    // again.
    if (m_syncsInCheckpoint)
        setSynchronousNormal();
    // Set after the open has succeeded. If newConnection() throws, the old number stays and keeps
    // differing from the container's, which is what makes the next check try again.
    m_fileGeneration = generation;
}

// Completes at once when save() returns true. Otherwise it suspends until the deferred write ends
// or fails; an error thrown by save() itself also reaches the awaiting caller.
QCoro::Task<> ModelContext::saveWhenStoreIsFree(std::chrono::milliseconds bound)
{
    if (save())
        co_return;
    // The future is held in the coroutine's own frame, not in the context, so it can still be
    // awaited after the context has been destroyed.
    QFuture<void> written = m_deferral.waitForWrite(bound);
    // Nothing of this context is touched after the wait: it may be gone then.
    // The await hands on the write's error, if any.
    co_await written;
}

bool ModelContext::hasChanges() const
{
    // Entries in m_linkOps do not count by themselves: a context with nothing but link operations
    // reports no changes, and neither autosave() nor the last save in the destructor would run for
    // it.
    return !m_inserted.isEmpty() || !m_pendingDeletes.isEmpty() || !m_changed.isEmpty();
}

// ---- statements ----

QSqlQuery &ModelContext::prepared(const QString &sql)
{
    // Statements are cached by their SQL text, so values belong in binds; writing them into the
    // text would add an entry per value. The returned reference holds until forgetStatements(),
    // which a fetch or a reopened connection may call.
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return **it;
    auto query = std::make_shared<QSqlQuery>(m_db);
    // Qt needs forward-only set before prepare(); it spares the driver from caching rows that are
    // read once, in order.
    query->setForwardOnly(true);
    if (!query->prepare(sql))
        throw PersistenceError(QStringLiteral("%1: %2").arg(sql, query->lastError().text()));
    // Stored only after prepare() succeeded, so a statement that failed is prepared afresh at the
    // next call.
    return *m_statements.insert(sql, query).value();
}

void ModelContext::forgetStatements()
{
    m_statements.clear();
    // A list's statement in use was taken out of the cache: its read keeps it.
    m_directStatements.clear();
}

// Binds by position from 0, so the list has to follow the order of the ? marks in the SQL. The
// result stays open for the caller to step and finish.
void ModelContext::run(QSqlQuery &query, const QVariantList &binds)
{
    for (int i = 0; i < binds.size(); ++i)
        query.bindValue(i, binds.at(i));
    if (!query.exec())
        throw PersistenceError(query.lastError().text());
}

// Puts "_pk" first and then the members with a column, in schema order. storedMembers() and
// applyRow() count the same way: for members a (attribute), b (to-many), c (to-one) the columns
// are "_pk", a, c, the stored members 0 and 2, and fields 0 and 1 are a and c. Changing one of the
// three means changing the others.
QString ModelContext::selectColumns(const EntitySchema &schema, const QString &prefix) const
{
    QStringList columns{prefix + QStringLiteral("\"_pk\"")};
    for (const SchemaMember &m : schema.members) {
        if (!m.isToMany())
            columns.append(prefix + quotedSqlName(m.name));
    }
    return columns.join(QStringLiteral(", "));
}

// Turns an unregistered class into an exception here, before a table name is built from it.
// fetchSql() calls it for this check alone.
const EntitySchema &ModelContext::schemaNamed(const QString &name) const
{
    const EntitySchema *schema = m_container->schema(name);
    if (!schema)
        throw PersistenceError(QStringLiteral("%1 is not a record class of this store").arg(name));
    return *schema;
}

// ---- loading ----

QList<int> ModelContext::storedMembers(const EntitySchema &schema)
{
    QList<int> members;
    members.reserve(schema.members.size());
    for (int i = 0; i < schema.members.size(); ++i) {
        if (!schema.member(i).isToMany())
            members.append(i);
    }
    return members;
}

// Fills a record from a row laid out by selectColumns(). With notify false the record is new and
// is filled silently; with notify true it is already in use, so values that differ are written and
// announced one by one.
void ModelContext::applyRow(PersistentModel *record, const StoredRow &row, bool notify)
{
    const EntitySchema &schema = record->entitySchema();
    // A new record's attributes are held as stored until read, all of them
    // at once: one allocation for the row's texts.
    QVarLengthArray<PersistentModel::StoredField, 32> held;
    int field = 0;
    for (int i = 0; i < schema.members.size(); ++i) {
        const SchemaMember &m = schema.member(i);
        if (m.isToMany())
            continue;
        // Counts columns apart from members, because to-many members take a place in the schema
        // but have no column in the row.
        const int column = field++;
        if (m.isAttribute()) {
            QByteArrayView utf8;
            const std::optional<StoredBytes> stored = row.storedBytes(column, utf8);
            if (stored) {
                // Unnotified, the value is the record's first; held already, it is unchanged.
                if (!notify) {
                    held.append({i, *stored, utf8});
                    continue;
                }
                if (record->holdsStored(i, *stored, utf8, {}))
                    continue;
            }
            PersistentModel::Slot &slot = record->slot(i, {});
            // As row.attribute() reads it, without asking SQLite for the bytes again.
            const QVariant value = stored ? decodeStoredBytes(schema, i, *stored, utf8) : row.attribute(column);
            if (!notify) {
                slot.value = value;
                continue;
            }
            if (slot.value.isValid() == value.isValid() && slot.value == value)
                continue;
            slot.value = value;
        } else {
            PersistentModel::Slot &slot = record->slot(i, {});
            const qint64 stored = row.reference(column);
            // The row the reference stands for now: that of the loaded target, 0 for none or for a
            // target not saved yet, or the row noted for later loading. A target whose row is 0
            // must not pass for "no reference", hence the extra test: stored 0 against an unsaved
            // target gives 0 == 0, yet the target is still cleared.
            const qint64 current = slot.resolved ? (slot.target ? slot.target->storedRow() : 0) : slot.pendingRow;
            if (stored == current && (stored != 0 || !slot.target))
                continue;
            slot.target = nullptr;
            slot.pendingRow = stored;
            // A stored 0 is final, there is nothing to load. Any other row stays unresolved: a
            // stored 9 leaves pendingRow at 9, and the object is looked up when the reference is
            // resolved.
            slot.resolved = stored == 0;
        }
        if (notify)
            record->notifyMemberChanged(i, {});
    }
    // The collected views own no bytes, so they are handed over here, before the caller steps to
    // the next row.
    if (!held.isEmpty())
        record->holdStored(held.constData(), held.size(), row.aheadBytes(), {});
}

// Gives the one object for a row: the one known in m_identities, else a new one entered there. The
// object may be marked deleted while its delete awaits a save, so callers that build lists test
// isDeleted().
PersistentModel *ModelContext::materialise(const EntitySchema &schema, const StoredRow &stored)
{
    const qint64 row = stored.row();
    if (PersistentModel *existing = m_identities.find(schema.name, row)) {
        // A clean record takes what is stored now; pending changes win.
        if (existing->changedMembers({}).isEmpty() && !existing->hasTouchedLists({}) && !existing->isDeleted())
            applyRow(existing, stored, true);
        return existing;
    }
    PersistentModel *record = schema.make();
    record->setContext(this, {});
    record->setStoredRow(row, {});
    record->QObject::setParent(this);
    // To-many lists have no column in this row. Marked as not loaded, they are not taken for empty
    // ones.
    for (int i = 0; i < schema.members.size(); ++i) {
        if (schema.member(i).isToMany())
            record->slot(i, {}).loaded = false;
    }
    // Filled without notices, before the record is entered in the map and handed to a caller.
    applyRow(record, stored, false);
    m_identities.insert(schema.name, row, record);
    return record;
}

PersistentModel *ModelContext::resolveRow(const QString &entityName, qint64 row, bool *ok)
{
    *ok = true;
    // Null with *ok true means there is nothing to load, as for reference 0, a missing row or a
    // deleted record. Null with *ok false means the read failed, so the caller must not treat the
    // reference as empty.
    if (row <= 0)
        return nullptr;
    if (PersistentModel *existing = m_identities.find(entityName, row))
        return existing->isDeleted() ? nullptr : existing;
    try {
        followStoreFile();
        const EntitySchema &schema = schemaNamed(entityName);
        QSqlQuery &query = prepared(QStringLiteral("SELECT %1 FROM %2 WHERE \"_pk\" = ?")
                                        .arg(selectColumns(schema), quotedSqlName(schema.name)));
        run(query, {row});
        const QList<int> members = storedMembers(schema);
        PersistentModel *record = query.next() ? materialise(schema, StoredRow(nullptr, &query, schema, members)) : nullptr;
        // The query stays in the cache, so it is reset here; a SELECT left unfinished would keep
        // its read transaction open in SQLite and hold back the log's checkpoint.
        query.finish();
        return record;
    } catch (const std::exception &error) {
        qWarning("store: cannot load %s %lld: %s", qPrintable(entityName), qlonglong(row), error.what());
        m_container->checkAfterFailedRead(m_db, {});
        *ok = false;
        return nullptr;
    }
}

// Builds a to-many list in two steps: the stored rows, then the edits in memory that the store
// does not have yet. False means the stored part could not be read, and out may then already hold
// some items.
bool ModelContext::loadList(PersistentModel *record, int member, QList<PersistentModel *> &out)
{
    const SchemaMember &m = record->entitySchema().member(member);
    try {
        const EntitySchema &target = schemaNamed(m.target);
        const int inverse = target.memberIndex(m.inverse);
        // Rows read ahead are what the store holds now, taken in as the
        // statement's would be; the first read of a project's thousands of
        // tickets is one turn of the window.
        const std::shared_ptr<const RowsReadAhead> ahead = takeReadAhead(record, member);
        // A record without a row has nothing stored that could refer to it; its list comes wholly
        // from the unsaved edits below.
        if (record->storedRow() > 0) {
            const QList<int> members = storedMembers(target);
            const auto take = [&](const StoredRow &row) {
                PersistentModel *item = materialise(target, row);
                // An item whose end was moved in memory no longer belongs here.
                if (!item->isDeleted() && (m.isManyToMany() || item->refersTo(inverse, *record, {})))
                    out.append(item);
                return true;
            };
            // Both sources go through the same take(), so rows read ahead are filtered against
            // edits made in memory exactly as freshly read ones are.
            if (ahead) {
                for (qsizetype i = 0; i < ahead->rows.size(); ++i)
                    take(StoredRow(*ahead, i, target, members));
                m_rowsTakenFromReadAhead += quint64(ahead->rows.size());
            } else {
                // Stepped by SQLite itself where it can be.
                stepRows(listSql(m, target), record->storedRow(), target, members, take);
            }
        }
    } catch (const std::exception &error) {
        qWarning("store: cannot load %s.%s: %s", qPrintable(record->entitySchema().name), qPrintable(m.name),
                 error.what());
        // The list reads as empty to its caller (a getter cannot fail); the
        // damage behind it stops every save and shows in the window.
        m_container->checkAfterFailedRead(m_db, {});
        return false;
    }
    if (!m.isManyToMany()) {
        // Records linked in memory and not yet saved.
        const auto consider = [&](PersistentModel *item) {
            if (item->entitySchema().name == m.target && !item->isDeleted() && !out.contains(item)
                && item->refersTo(item->entitySchema().memberIndex(m.inverse), *record, {}))
                out.append(item);
        };
        for (PersistentModel *item : std::as_const(m_inserted))
            consider(item);
        for (PersistentModel *item : std::as_const(m_changed))
            consider(item);
    } else {
        // Replayed in the order they were made, so the last operation on a pair wins. Stored A, B
        // with "remove A, add C" gives B, C; adding and then removing C leaves it out. An
        // operation is kept from the owner's end, so this record can be on either side of it.
        for (const LinkOp &op : std::as_const(m_linkOps)) {
            PersistentModel *partner = nullptr;
            if (op.owner == record && op.member == member)
                partner = op.other;
            else if (op.other == record && op.owner->entitySchema().name == m.target
                     && op.owner->entitySchema().member(op.member).inverse == m.name)
                partner = op.owner;
            if (!partner)
                continue;
            if (!op.add)
                out.removeAll(partner);
            else if (!out.contains(partner) && !partner->isDeleted())
                out.append(partner);
        }
    }
    return true;
}

QString ModelContext::listSql(const SchemaMember &m, const EntitySchema &target) const
{
    // The items of a one-to-many list carry the reference themselves: their inverse column holds
    // the row of the record whose list is read.
    if (!m.isManyToMany()) {
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY \"_pk\"")
            .arg(selectColumns(target), quotedSqlName(target.name), quotedSqlName(m.inverse));
    }
    // The bound row is that of the record whose list is read and is matched on its own side of the
    // join table, joinSide(owner). The listed items are joined through the opposite side,
    // joinSide(!owner).
    const bool owner = m.ownsJoinTable();
    const QString &join = joinTableOf(m, target);
    return QStringLiteral("SELECT %1 FROM %2 t JOIN %3 j ON j.%4 = t.\"_pk\" WHERE j.%5 = ? ORDER BY t.\"_pk\"")
        .arg(selectColumns(target, QStringLiteral("t.")), quotedSqlName(target.name), quotedSqlName(join),
             joinSide(!owner), joinSide(owner));
}

// Keeps each link from the end that owns the join table, whichever end was edited. If T does not
// own the table, linking T to P is stored as owner P, P's inverse member, other T. Reading and
// dropping operations therefore have to look at both ends.
void ModelContext::recordLink(PersistentModel *record, int member, PersistentModel *other, bool add)
{
    const SchemaMember &m = record->entitySchema().member(member);
    if (m.ownsJoinTable())
        m_linkOps.append({record, member, other, add});
    else
        m_linkOps.append({other, other->entitySchema().memberIndex(m.inverse), record, add});
}

void ModelContext::noteChange(PersistentModel *record)
{
    if (record->modelContext() != this)
        return;
    // A record without a row is written as a whole from m_inserted, and a deleted one has no
    // update to write, so neither belongs in m_changed.
    if (record->storedRow() > 0 && !record->isDeleted())
        m_changed.insert(record);
    // A running timer is left alone, so steady editing cannot put the save off: edits at 0 ms and
    // 900 ms are both due at 1000 ms.
    if (m_autosave && !m_autosaveTimer.isActive())
        m_autosaveTimer.start();
}

// Operations hold plain pointers to both records, so one goes as soon as either end is deleted or
// forgotten.
void ModelContext::dropLinkOps(PersistentModel *record)
{
    m_linkOps.erase(std::remove_if(m_linkOps.begin(), m_linkOps.end(),
                                   [record](const LinkOp &op) { return op.owner == record || op.other == record; }),
                    m_linkOps.end());
}

void ModelContext::unregister(PersistentModel *record)
{
    m_identities.remove(record->entitySchema().name, record->storedRow(), record);
    m_pendingDeletes.removeAll(record);
    m_changed.remove(record);
    dropLinkOps(record);
}

// Takes a record out of the context's lists without deleting its stored row: its pending delete,
// if there is one, is dropped as well. remove() is the call that deletes from the store.
void ModelContext::forget(PersistentModel *record)
{
    const bool deleted = record->isDeleted();
    // Out of a parted-off map too: another object may later sit at this
    // address, and must not read as leaving.
    unregister(record);
    m_inserted.removeAll(record);
    m_aliases.removeAll(record);
    // Entries are matched by address, so one left behind could hand its rows to a later record at
    // the same address.
    m_readAheads.removeIf([record](const ReadAhead &ahead) {
        if (ahead.record != record)
            return false;
        ahead.work->dropped.store(true);
        return true;
    });
    if (deleted && !m_linksToDrop.isEmpty())
        m_linksToDrop.removeAll(record);
    scrubReferences({&record->entitySchema()}, [record](const PersistentModel *item) { return item == record; }, true);
    record->dropLinks({});
}

// Finds the objects at the other end of a to-many member. A list not yet loaded is not fetched;
// the objects are asked through their own end instead. The result is a separate list, so remove()
// can change the slots while it walks it.
QList<PersistentModel *> ModelContext::objectsReferring(const PersistentModel &record, int member)
{
    const SchemaMember &m = record.entitySchema().member(member);
    QList<PersistentModel *> related;
    if (record.slot(member, {}).loaded)
        related = record.slot(member, {}).list;
    forEachObject(m.target, [&](PersistentModel *item) {
        if (item->isDeleted() || related.contains(item))
            return;
        const int inverse = item->entitySchema().memberIndex(m.inverse);
        const PersistentModel::Slot &slot = item->slot(inverse, {});
        const bool refers = m.isManyToMany() ? (slot.loaded && slot.list.contains(&record))
                                             : item->refersTo(inverse, record, {});
        if (refers)
            related.append(item);
    });
    return related;
}

// ---- insert, remove ----

void ModelContext::insert(PersistentModel *record)
{
    if (!record || record->isDeleted() || record->modelContext() == this)
        return;
    if (record->modelContext())
        throw PersistenceError(QStringLiteral("a %1 record belongs to another model context").arg(record->entitySchema().name));
    if (!m_container->schema(record->entitySchema().name))
        throw PersistenceError(QStringLiteral("%1 is not a record class of this store").arg(record->entitySchema().name));
    // The context is set before the relationships are followed. In a cycle A to B to A the second
    // insert(A) sees its own context and returns, which ends the recursion.
    record->setContext(this, {});
    record->QObject::setParent(this);
    m_inserted.append(record);
    const EntitySchema &schema = record->entitySchema();
    for (int i = 0; i < schema.members.size(); ++i) {
        const SchemaMember &m = schema.member(i);
        PersistentModel::Slot &slot = record->slot(i, {});
        if (m.isToOne() && slot.target)
            insert(slot.target);
        if (m.isToMany()) {
            // Walked as a copy, so a change to the record's list during the nested inserts cannot
            // upset the loop.
            const QList<PersistentModel *> list = slot.list;
            for (PersistentModel *item : list) {
                insert(item);
                if (m.isManyToMany())
                    recordLink(record, i, item, true);
            }
        }
    }
    // The record has been in m_inserted since before the walk; for one without a row this call
    // just starts the autosave timer.
    noteChange(record);
}

void ModelContext::remove(PersistentModel *record)
{
    if (!record || record->modelContext() != this || record->isDeleted())
        return;
    const EntitySchema &schema = record->entitySchema();
    // Resolve the to-one ends before the record counts as deleted.
    for (int i = 0; i < schema.members.size(); ++i) {
        if (schema.member(i).isToOne())
            record->resolveToOne(i, {});
    }
    // Marked before the cascade below, so a chain of deletes that leads back to this record
    // returns at the first test.
    record->markDeleted({});
    // A record never saved simply leaves m_inserted, as the store has no row to delete. Any other
    // waits in m_pendingDeletes and stays in m_identities until the commit, so that reading its
    // row meanwhile finds this object and does not make a second one.
    if (!m_inserted.removeOne(record))
        m_pendingDeletes.append(record);
    m_changed.remove(record);
    dropLinkOps(record);

    for (int i = 0; i < schema.members.size(); ++i) {
        const SchemaMember &m = schema.member(i);
        if (m.isToOne()) {
            if (PersistentModel *target = record->slot(i, {}).target)
                target->inverseListChanged(record->inverseIndex(i, *target, {}), record, false, {});
        } else if (m.isToMany()) {
            for (PersistentModel *item : objectsReferring(*record, i)) {
                const int inverse = record->inverseIndex(i, *item, {});
                if (m.isManyToMany()) {
                    item->inverseListChanged(inverse, record, false, {});
                } else if (m.deleteRule == DeleteRule::Cascade) {
                    remove(item);
                } else {
                    // Without a cascade the item stays and loses its reference. Row 0 with
                    // resolved true means "none" and needs no lookup; markDirty() has the empty
                    // reference saved too.
                    PersistentModel::Slot &slot = item->slot(inverse, {});
                    slot.target = nullptr;
                    slot.pendingRow = 0;
                    slot.resolved = true;
                    item->markDirty(inverse, {});
                    item->notifyMemberChanged(inverse, {});
                }
            }
        }
    }
    // Cleared last, since the loops above read these slots to find the neighbours that have to be
    // told.
    record->clearLinksSilently({});
    if (m_autosave && !m_autosaveTimer.isActive())
        m_autosaveTimer.start();
}

// ---- fetch ----

QString ModelContext::fetchSql(const EntitySchema &schema, const FetchDescriptor &descriptor, const QString &columns,
                               QVariantList &binds)
{
    // Builds the SELECT and appends to binds in the order of the ? marks: predicate, excluded
    // rows, limit. A new clause has to keep text and binds in step.
    Q_ASSERT(thread() == QThread::currentThread());
    schemaNamed(schema.name);
    followStoreFile();
    // The caches are emptied as a whole once they pass the limit, and before this fetch has
    // prepared its own statement.
    if (m_statements.size() + m_directStatements.size() > preparedStatementLimit)
        forgetStatements();
    QString where = descriptor.predicate.toSql(
        schema, [this](const QString &name) { return m_container->schema(name); }, binds);
    // Rows deleted in memory are still in the store. They are excluded in the SQL so that LIMIT
    // counts live rows: with a limit of 10 and two deleted among the first ten, filtering
    // afterwards would give 8. fetchValues() has no later filter and depends on this.
    QStringList excluded;
    for (PersistentModel *record : std::as_const(m_pendingDeletes)) {
        if (record->storedRow() > 0 && record->entitySchema().name == schema.name) {
            excluded.append(QStringLiteral("?"));
            binds.append(record->storedRow());
        }
    }
    if (!excluded.isEmpty())
        where = QStringLiteral("(%1) AND \"_pk\" NOT IN (%2)").arg(where, excluded.join(", "));
    QStringList order;
    for (const SortDescriptor &sort : descriptor.sortBy) {
        // The sort member has to be an attribute of the schema, so an unknown name or a
        // relationship fails here and not inside SQLite.
        const int index = schema.memberIndex(sort.member);
        if (index < 0 || !schema.member(index).isAttribute())
            throw PersistenceError(QStringLiteral("%1 cannot be sorted by %2").arg(schema.name, sort.member));
        order.append(quotedSqlName(sort.member) + (sort.order == SortDescriptor::Order::Forward ? " ASC" : " DESC"));
    }
    // Breaks ties by row, so records with equal sort values come in the same order each time and a
    // limit cuts at a defined place.
    order.append(QStringLiteral("\"_pk\" ASC"));
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4")
                      .arg(columns, quotedSqlName(schema.name), where, order.join(", "));
    if (descriptor.fetchLimit) {
        sql += QStringLiteral(" LIMIT ?");
        // SQLite takes a negative LIMIT as no limit, so -5 is turned into 0 and yields no rows.
        binds.append(std::max(0, *descriptor.fetchLimit));
    }
    return sql;
}

// members must name the columns that follow "_pk", in the same order, as StoredRow reads by that
// position. The callback cannot end the read early.
void ModelContext::stepFetch(const EntitySchema &schema, const FetchDescriptor &descriptor, const QString &columns,
                             const QList<int> &members, const std::function<void(const StoredRow &)> &each)
{
    QVariantList binds;
    const QString sql = fetchSql(schema, descriptor, columns, binds);
    // Stepped by SQLite itself where it can be: a merge asks for a thousand
    // ids at a time, whose QVariants cost more than the read.
    stepBoundRows(sql, binds, schema, members, [&each](const StoredRow &row) {
        each(row);
        return true;
    });
}

// The predicate and the order see stored values, not unsaved edits: a record stored with 3 and
// edited to 5 is still found by "equals 3", and the object returned holds 5. Records not yet
// inserted in the store are missing; unsavedInserts() lists those.
QList<PersistentModel *> ModelContext::fetch(const EntitySchema &schema, const FetchDescriptor &descriptor)
{
    QList<PersistentModel *> results;
    stepFetch(schema, descriptor, selectColumns(schema), storedMembers(schema), [&](const StoredRow &row) {
        PersistentModel *record = materialise(schema, row);
        if (!record->isDeleted())
            results.append(record);
    });
    return results;
}

// Reads fields without making records, so pending edits do not show in the values. An empty
// fieldNames gives the identifiers alone.
QList<StoredValues> ModelContext::fetchValues(const EntitySchema &schema, const FetchDescriptor &descriptor,
                                              const QStringList &fieldNames)
{
    QList<int> members;
    QStringList columns{QStringLiteral("\"_pk\"")};
    for (const QString &name : fieldNames) {
        const int index = schema.memberIndex(name);
        if (index < 0 || schema.member(index).isToMany())
            throw PersistenceError(QStringLiteral("%1 has no stored field %2").arg(schema.name, name));
        members.append(index);
        columns.append(quotedSqlName(name));
    }
    QList<StoredValues> rows;
    stepFetch(schema, descriptor, columns.join(QStringLiteral(", ")), members, [&](const StoredRow &stored) {
        StoredValues row{PersistentIdentifier(schema.name, stored.row()), {}};
        row.values.reserve(members.size());
        // i is both the place in members and the field in the row, since the columns were appended
        // in the same loop. A null reference becomes an invalid QVariant; any other becomes an
        // identifier that model() can load.
        for (int i = 0; i < members.size(); ++i) {
            const SchemaMember &m = schema.member(members.at(i));
            if (m.isAttribute())
                row.values.append(stored.attribute(i));
            else if (stored.isNull(i))
                row.values.append(QVariant());
            else
                row.values.append(QVariant::fromValue(PersistentIdentifier(m.target, stored.reference(i))));
        }
        rows.append(std::move(row));
    });
    return rows;
}

// Null stands for an invalid identifier, an unregistered class, a missing or deleted row and a
// failed read alike; the ok flag that tells the last one apart is not passed on.
PersistentModel *ModelContext::model(const PersistentIdentifier &id)
{
    if (!id.isValid() || !m_container->schema(id.entityName()))
        return nullptr;
    bool ok = false;
    return resolveRow(id.entityName(), id.row(), &ok);
}

QList<PersistentModel *> ModelContext::unsavedInserts(const EntitySchema &schema) const
{
    QList<PersistentModel *> out;
    for (PersistentModel *record : m_inserted) {
        if (record->entitySchema().name == schema.name && !record->isDeleted())
            out.append(record);
    }
    return out;
}

// ---- after a commit ----

void ModelContext::reconcileAfterCommit(const SaveState &state)
{
    // Bring the objects in line with what is stored.
    const QList<PersistentModel *> inserted = m_inserted;
    const QSet<PersistentModel *> changed = m_changed;
    // Emptied before the records are called below, so a change noted during those calls lands in a
    // fresh set and waits for the next save, and is not wiped with the written ones.
    m_inserted.clear();
    m_changed.clear();
    m_linkOps.clear();
    for (PersistentModel *record : inserted + changed.values()) {
        record->changesWritten({});
    }
    // Inserted records have their row now and enter the map. Adopted ones are left to the loop
    // below, because another object may already stand for their row.
    for (PersistentModel *record : inserted) {
        if (record->storedRow() > 0 && !state.adopted.contains(record))
            m_identities.insert(record->entitySchema().name, record->storedRow(), record);
    }
    for (PersistentModel *record : std::as_const(m_pendingDeletes))
        m_identities.remove(record->entitySchema().name, record->storedRow(), record);
    m_pendingDeletes.clear();
    detachDeleted(state.changes.deleted);
    // If new record N adopted row 7 while E is loaded for it, E stays in the map and N goes to
    // m_aliases; both are then read back. With no such E, N itself takes the place in the map.
    for (PersistentModel *record : std::as_const(state.adopted)) {
        PersistentModel *existing = m_identities.find(record->entitySchema().name, record->storedRow());
        if (existing && existing != record) {
            m_aliases.append(record);
            reload(existing);
            refault(existing);
        } else {
            m_identities.insert(record->entitySchema().name, record->storedRow(), record);
        }
        // The stored row kept its relationships: read them back on both sides.
        const EntitySchema &schema = record->entitySchema();
        // Done before record is reloaded, while its slots still name the targets set in memory;
        // those targets' lists are the ones to be read back.
        for (int i = 0; i < schema.members.size(); ++i) {
            if (schema.member(i).isToOne() && record->slot(i, {}).target)
                refault(record->slot(i, {}).target);
        }
        reload(record);
        refault(record);
    }
    // These objects hold values the commit did not keep, so they are read back from the store.
    for (PersistentModel *record : std::as_const(state.reverted))
        reload(record);
}

} // namespace doveraz
