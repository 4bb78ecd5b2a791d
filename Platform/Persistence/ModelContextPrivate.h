#pragma once

// Internal to the model context's source files.

#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/StoreChanges.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSemaphore>
#include <QSet>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <utility>

namespace doveraz {

// Fetch texts vary with their predicates; keep the prepared ones bounded.
inline constexpr int preparedStatementLimit = 256;
// Long enough for a 10,000-row save on another connection to finish.
inline constexpr int busyTimeoutMilliseconds = 30000;
// After a failed save, autosave tries again this much later, then twice as
// late each time up to the limit: a disk given room again is written to
// soon, one that stays full costs a try every few seconds.
inline constexpr std::chrono::milliseconds firstFailedSaveRetry{1000};
inline constexpr std::chrono::milliseconds failedSaveRetryLimit{10000};

// The value the Qt driver would make NULL: none, or a null text.
inline bool storedAsNull(const QVariant &value)
{
    return !value.isValid() || value.isNull()
           || (value.typeId() == QMetaType::QString && static_cast<const QString *>(value.constData())->isNull());
}

inline QString joinSide(bool owner) { return owner ? QStringLiteral("\"owner\"") : QStringLiteral("\"other\""); }
// The join table of the many-to-many end m, whose other end is in target:
// named on whichever end owns it.
inline const QString &joinTableOf(const SchemaMember &m, const EntitySchema &target)
{
    return m.ownsJoinTable() ? m.joinTable : target.member(target.memberIndex(m.inverse)).joinTable;
}

// Direct when the driver's SQLite is the one this program links, which is
// said on the console the first time it is asked.
ModelContainer::RowReads sharedSqliteRowReads(const QSqlDriver &driver);
// The statement of `sql` on the connection, to be finalized by the caller;
// a PersistenceError naming the text where SQLite refuses it.
sqlite3_stmt *preparedStatement(sqlite3 *db, const QString &sql);
// A statement finalized when it goes.
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;

// New rows of a kind whose rows need not be looked for first go into the
// store up to this many to a statement.
inline constexpr int insertBatchRows = 32;

// One kind's INSERT, prepared once per save and bound again for each new
// record of the kind: a save of thousands of new rows neither builds the
// statement's text nor looks the statement up per row. Where SQLite is bound
// directly and the kind's unique indexes decide alone, the save numbers its
// new rows itself, from the row AUTOINCREMENT would give next, and writes
// them insertBatchRows to a statement: SQLite's work per statement (its
// AUTOINCREMENT record read and written, cursors opened and closed) is then
// done once for all of them. A kind whose to-one ends lead back to it is
// written a row at a time, as its rows may point at one another.
struct ModelContext::InsertPlan
{
    QList<int> members;           // the stored columns, in order
    QList<QList<int>> rules;      // the kind's unique rules
    // Where every rule is one field, the store's unique indexes say what the
    // rules say, and the row is refused on a conflict instead of looked for
    // first. A rule of several fields counts two NULLs as the same value,
    // which an index does not.
    bool indexesDecide = false;
    QString columns;              // the column list, "_pk" first where the save numbers the rows
    QString row;                  // one row's "(?, …)"
    QString sql;                  // the INSERT of one row
    // Bound directly where the driver's SQLite is the one linked here (one of
    // the context's kept statements); else the same text goes through the Qt
    // driver.
    sqlite3_stmt *statement = nullptr;
    QList<QByteArray> utf8;       // by row of a statement and column: the text bound, its room kept
    qint64 nextRow = 0;           // the next new row's number; 0: SQLite numbers them
    int batchRows = 1;            // rows to a statement
    QList<PersistentModel *> queued;        // numbered, not written yet
    std::unordered_map<int, sqlite3_stmt *> batches;   // by its number of rows

    bool numbersRows() const { return nextRow > 0; }
    QString insertSql(const QString &table, int rows) const
    {
        return QStringLiteral("INSERT INTO %1 (%2) VALUES %3 ON CONFLICT DO NOTHING")
            .arg(table, columns, QStringList(rows, row).join(QStringLiteral(", ")));
    }
};

struct ModelContext::SaveState
{
    std::unordered_map<const EntitySchema *, InsertPlan> insertPlans;
    QList<std::shared_ptr<sqlite3_stmt>> kept;     // the statements the plans step, held until the save ends
    StoreChanges changes;
    QList<PersistentModel *> rowsAssigned;          // undone when the transaction rolls back
    QSet<PersistentModel *> inProgress;
    QList<QPair<PersistentModel *, int>> fixups;    // to-one ends whose record had no row yet
    QList<PersistentModel *> adopted;               // newcomers that took over a stored row
    QList<PersistentModel *> reverted;              // records with a field left as stored
};

// The rows of a to-many end read ahead on a worker (ModelContext::readAhead):
// each row's number, its fields as stored, and its texts in one buffer, the
// one its record holds them in until they are read.
struct RowsReadAhead
{
    struct Field
    {
        // A Utf8 field's integer is its place in the row's texts.
        StoredBytes bytes;
        quint32 size = 0;
    };
    qsizetype columns = 0;
    QList<qint64> rows;
    QList<Field> fields;        // by row, then column
    QList<QByteArray> texts;    // by row

    const Field &field(qsizetype row, int column) const { return fields.at(row * columns + column); }
    QByteArrayView utf8(qsizetype row, int column) const
    {
        const Field &f = field(row, column);
        return QByteArrayView(texts.at(row).constData() + f.bytes.integer, f.size);
    }
};

// One read ahead between the context and its worker. The end's read waits
// for `done` itself: QFuture's wait would run a read not started yet on the
// waiting thread.
struct ReadAheadWork
{
    std::atomic<bool> dropped{false};   // the record or context went first: a read not started is not made
    QSemaphore done;                    // released once `rows` is set
    std::shared_ptr<const RowsReadAhead> rows;
};

// Used by the context's files that drop records.
template<class F> void ModelContext::forEachObject(const QString &entityName, F &&function, Reach reach)
{
    const QList<PersistentModel *> registered =
        reach == Reach::All ? m_identities.records(entityName) : m_identities.settledRecords(entityName);
    for (PersistentModel *record : registered)
        function(record);
    const QList<PersistentModel *> inserted = m_inserted;
    for (PersistentModel *record : inserted) {
        if (record->entitySchema().name == entityName)
            function(record);
    }
}

template<class Gone> bool ModelContext::scrubSlot(PersistentModel *record, int member, Gone gone, bool notify)
{
    PersistentModel::Slot &slot = record->slot(member, {});
    bool changed = slot.list.removeIf([&](PersistentModel *other) { return gone(other); }) > 0;
    if (slot.target && gone(slot.target)) {
        slot.target = nullptr;
        changed = true;
    }
    if (changed && notify)
        record->notifyMemberChanged(member, {});
    return changed;
}

template<class Gone>
void ModelContext::scrubReferences(const QSet<const EntitySchema *> &kinds, Gone gone, bool notify, Reach reach)
{
    // Each (entity, member) end that may hold one of the records, visited once
    // for all of them: one record at a time walked every loaded list once per
    // record, which made a large delete quadratic.
    QSet<std::pair<QString, QString>> ends;
    for (const EntitySchema *kind : kinds) {
        for (const SchemaMember &m : kind->members) {
            if (!m.isAttribute())
                ends.insert({m.target, m.inverse});
        }
    }
    for (const auto &[entityName, inverseName] : std::as_const(ends)) {
        forEachObject(entityName, [&](PersistentModel *item) {
            // Records that go lose all their links anyway.
            if (gone(item))
                return;
            scrubSlot(item, item->entitySchema().memberIndex(inverseName), gone, notify);
        }, reach);
    }
}

template<class Gone> void ModelContext::scrubRecord(PersistentModel *record, Gone gone)
{
    const EntitySchema &schema = record->entitySchema();
    for (int i = 0; i < schema.members.size(); ++i) {
        if (!schema.member(i).isAttribute())
            scrubSlot(record, i, gone, true);
    }
}

} // namespace doveraz
