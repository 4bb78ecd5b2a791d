#pragma once

#include "Platform/Persistence/DeferredSave.h"
#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/IdentityMap.h"
#include "Platform/Persistence/PersistentIdentifier.h"
#include "Platform/Persistence/PersistentModel.h"
#include "Platform/Persistence/StoreChanges.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace doveraz {

class ModelContainer;
struct RowsReadAhead;
struct ReadAheadWork;

// One stored row as ModelContext::readRows() hands it on, valid only during
// that call: the record's row and the fields asked for, by their place in
// that request.
class StoredRow
{
public:
    qint64 row() const;
    // A text attribute as its property reads (the schema's default when
    // nothing is stored).
    QString text(int field) const;
    // A text attribute's bytes as stored, when QString::fromUtf8() reads
    // them as text() does; otherwise (nothing stored, or a lone surrogate)
    // nullopt, and text() is the way. Valid until the next row.
    std::optional<QByteArrayView> utf8(int field) const;
    // A to-one end: the row of its record, 0 when it is empty.
    qint64 reference(int field) const;
    // Whether nothing is stored in the field.
    bool isNull(int field) const;
    // An attribute as its property reads (decodeStoredValue() of what the
    // Qt driver reads), made without the driver's QVariant where it can be.
    QVariant attribute(int field) const;
    // An attribute as stored, where attribute() is decodeStoredBytes() of it
    // (texts in utf8, valid until the next row); else nullopt.
    std::optional<StoredBytes> storedBytes(int field, QByteArrayView &utf8) const;

private:
    friend class ModelContext;
    // The column as the Qt driver reads it.
    QVariant driverValue(int column) const;
    // A row read ahead holds its texts in one buffer, which a new record
    // takes over as it is; none for a row read from a statement or query.
    const QByteArray *aheadBytes() const;
    // The statement's column as SQLite stores it (UTF-8), valid until the next row.
    QByteArrayView columnText(int column) const;
    // Columns are the row, then the fields; read from the statement, or from
    // the query where the statement cannot be used (ModelContainer::RowReads).
    StoredRow(sqlite3_stmt *statement, const QSqlQuery *query, const EntitySchema &schema, const QList<int> &members)
        : m_statement(statement), m_query(query), m_schema(&schema), m_members(&members)
    {
    }
    // Row `row` of rows read ahead, which hold every field as stored bytes.
    StoredRow(const RowsReadAhead &ahead, qsizetype row, const EntitySchema &schema, const QList<int> &members)
        : m_statement(nullptr), m_query(nullptr), m_ahead(&ahead), m_aheadRow(row), m_schema(&schema), m_members(&members)
    {
    }

    sqlite3_stmt *m_statement;
    const QSqlQuery *m_query;
    const RowsReadAhead *m_ahead = nullptr;
    qsizetype m_aheadRow = 0;
    const EntitySchema *m_schema;
    const QList<int> *m_members;
    mutable QList<QByteArray> m_utf8;   // utf8() of a query's texts, by field
};

// One stored record's fields as plain values, in the order they were asked for.
struct StoredValues
{
    PersistentIdentifier id;
    QVariantList values;
};

// One row of a many-to-many relationship: a record and one it is linked to.
struct StoredLink
{
    qint64 row = 0;
    qint64 otherRow = 0;
};

// The rows from first to last, both included.
struct RowSpan
{
    qint64 first = std::numeric_limits<qint64>::min();
    qint64 last = std::numeric_limits<qint64>::max();
};

// The records of one thread: an identity map (one object per stored record),
// pending inserts, changes and deletes, and one SQLite connection. Records and
// contexts stay on the thread that made them. A save writes everything in one
// transaction; fetches read what is saved.
//
// Unique values: inserting a record whose unique value (or unique group) is
// already stored keeps the stored row, with its identity, relationships and
// join rows, and writes the newcomer's plain fields into it, those it leaves
// absent excepted; the newcomer then denotes that row. Changing a saved record to a value another row holds
// leaves that field as stored. Neither fails the save.
//
// Waiting for the store: a context that waits (the default) lets a save sit
// out another connection's write for up to the busy timeout. One that does
// not (the main context: its thread runs the window) tries once; when the
// store is busy its changes stay pending and go in as soon as the store is
// free, in one later save, so their order holds. Unsaved changes to records
// another context deletes are dropped with a console line, as are new records
// whose owner goes with a cascade.
//
// A save that fails (a full disk, a read-only file) keeps the changes
// pending; with autosave on, the context tries again by itself, less and
// less often, until one goes through, and once more as it closes.
class ModelContext : public QObject
{
    Q_OBJECT

public:
    explicit ModelContext(ModelContainer &container, QObject *parent = nullptr);
    ~ModelContext() override;

    ModelContainer &container() const { return *m_container; }

    // Takes ownership of the record and of the detached records it reaches.
    void insert(PersistentModel *record);
    // Runs the delete rules at once in memory; the rows go on save. The object
    // stays valid (isDeleted()) until the context is destroyed.
    void remove(PersistentModel *record);
    // One transaction. Throws PersistenceError; nothing is written then and the
    // changes stay pending. Returns false when this context does not wait and
    // the store is busy (another writer, or the store's checkpoint restarting
    // its log): the changes stay pending and are written once the other
    // writer is done (when its save is taken in here, when the restart ends,
    // or on a short timer). True when they are written.
    bool save();
    // save(), finishing once what is pending now is written. Throws
    // PersistenceError when that write fails or the store stays busy for
    // `bound`; the changes stay pending then.
    QCoro::Task<> saveWhenStoreIsFree(std::chrono::milliseconds bound = std::chrono::seconds(30));
    bool hasChanges() const;

    bool waitsForStore() const { return m_waitsForStore; }
    void setWaitsForStore(bool waits) { m_waitsForStore = waits; }

    bool isAutosaveEnabled() const { return m_autosave; }
    void setAutosaveEnabled(bool enabled);

    // Throws PersistenceError (unknown field, store failure).
    QList<PersistentModel *> fetch(const EntitySchema &schema, const FetchDescriptor &descriptor = {});
    template<class T> QList<T *> fetch(const FetchDescriptor &descriptor = {})
    {
        QList<T *> out;
        for (PersistentModel *m : fetch(T::schema(), descriptor))
            out.append(static_cast<T *>(m));
        return out;
    }
    // The fields of the records `descriptor` picks, as fetch() orders and
    // limits them, without making a record object: an attribute reads as its
    // property would (the schema's default when nothing is stored, an invalid
    // QVariant for an absent optional value), a to-one end as the
    // PersistentIdentifier of its record (an invalid QVariant when empty).
    // What is stored is all it reads: rows this context deleted and has not
    // saved are left out as fetch() leaves them out, but its unsaved inserts
    // and changes are not in it. For a context with nothing pending, such as
    // a worker's read-only one. Throws PersistenceError (unknown field, a
    // to-many field, store failure).
    QList<StoredValues> fetchValues(const EntitySchema &schema, const FetchDescriptor &descriptor,
                                    const QStringList &fieldNames);
    // The stored rows of a many-to-many relationship, `member` of `schema`,
    // ordered by this end's row and then the other's (the order in which a
    // record's list of it is loaded). Like fetchValues(): unsaved links and
    // deletes of this context are not in it. Throws PersistenceError.
    QList<StoredLink> fetchLinks(const EntitySchema &schema, const QString &member);
    // The same, one link at a time: `each` returns false to end the read there.
    void fetchLinks(const EntitySchema &schema, const QString &member, const std::function<bool(const StoredLink &)> &each);
    // The same for the records whose to-one end `toOne` is one of `rows`
    // and whose own row lies in `within`, one link at a time: `each` returns
    // false to end the read there. Reads only those records' links, however
    // many other records have; parts of one read can go to several threads
    // by their spans.
    void fetchLinks(const EntitySchema &schema, const QString &member, const QString &toOne, const QList<qint64> &rows,
                    const std::function<bool(const StoredLink &)> &each, RowSpan within = {});
    // Runs before each link the fetchLinks() above hand on, on the reading
    // thread: a test holds a read there, or counts its links. A read keeps
    // the hook it started with. Empty: none.
    static void setLinkReadHookForTesting(std::function<void()> hook);
    // Every stored record of `schema`, by row, straight from the store: no
    // record object and no QVariant per value, for reads of many thousands
    // of rows. Text attributes and to-one ends only. `each` gets one row at a
    // time and returns false to end the read there. Like fetchValues():
    // what is stored, for a context with nothing pending. Throws
    // PersistenceError (a field it cannot read, store failure).
    void readRows(const EntitySchema &schema, const QStringList &fieldNames,
                  const std::function<bool(const StoredRow &)> &each);
    // The same for the records whose to-one end `toOne` is one of `rows`.
    void readRows(const EntitySchema &schema, const QStringList &fieldNames, const QString &toOne,
                  const QList<qint64> &rows, const std::function<bool(const StoredRow &)> &each);

    // Starts reading the stored rows of the record's to-many end `member` on
    // a worker, with a connection of its own, while the caller goes on (a
    // project's tickets as the project opens). The end's first read here
    // takes those rows in, waiting for the worker if it is still at them,
    // when nothing was committed to the store since this call; else it
    // reads them itself as always. Either
    // way the list is the same: every stored item, pending changes here
    // winning, deleted ones left out. Nothing happens for an end read
    // already, a record not stored yet, or rows read through the Qt driver.
    // Throws PersistenceError for a member that is not a to-many end.
    void readAhead(PersistentModel &record, const QString &member);
    // How many rows the ends' first reads took from reads ahead, so far.
    quint64 rowsTakenFromReadAhead() const { return m_rowsTakenFromReadAhead; }

    // This context's object for a stored record; nullptr when it is gone.
    PersistentModel *model(const PersistentIdentifier &id);
    template<class T> T *model(const PersistentIdentifier &id) { return qobject_cast<T *>(model(id)); }
    // Records of `schema` inserted here and not yet written, in insert order.
    // fetch() reads the store only: while a save waits for a busy store,
    // these are what it does not find.
    QList<PersistentModel *> unsavedInserts(const EntitySchema &schema) const;
    template<class T> QList<T *> unsavedInserts() const
    {
        QList<T *> out;
        for (PersistentModel *m : unsavedInserts(T::schema()))
            out.append(static_cast<T *>(m));
        return out;
    }

signals:
    void didSave(const doveraz::StoreChanges &changes);
    // After this context saved or took in another context's save.
    void storeDidChange();

public:
    // What its records ask of their context; only a record can make the key.
    class RecordKey
    {
        friend class PersistentModel;
        RecordKey() = default;
    };
    // The record of `row` here, loaded when it is not; nullptr (and *ok
    // false) when the row is gone.
    PersistentModel *resolveRow(const QString &entityName, qint64 row, bool *ok, RecordKey)
    {
        return resolveRow(entityName, row, ok);
    }
    // Loads a to-many list of the record from the store.
    bool loadList(PersistentModel *record, int member, QList<PersistentModel *> &out, RecordKey)
    {
        return loadList(record, member, out);
    }
    void recordLink(PersistentModel *record, int member, PersistentModel *other, bool add, RecordKey)
    {
        recordLink(record, member, other, add);
    }
    void noteChange(PersistentModel *record, RecordKey) { noteChange(record); }
    // A record deleted by its holder: drop every reference to it.
    void forget(PersistentModel *record, RecordKey) { forget(record); }
    // Whether a large merge has taken the record out already: it reads as
    // deleted.
    bool isLeaving(const PersistentModel &record, RecordKey) const { return isLeaving(record); }
    // Whether records parted off by a large merge wait to be settled: until
    // then a kept one's lists and ends may hold records that went.
    bool hasUnsettledRecords(RecordKey) const { return m_identities.hasParted(); }

    // What the store's container asks of its contexts; only it can make the
    // key.
    class ContainerKey
    {
        friend class ModelContainer;
        ContainerKey() = default;
    };
    // Another context is about to commit, or took that back: saves here
    // wait for its changes to be taken in.
    void otherCommitAnnounced(ContainerKey) { m_deferral.otherCommitAnnounced(); }
    void otherCommitWithdrawn(ContainerKey) { m_deferral.otherCommitWithdrawn(); }
    // A save left pending while the store's log restarted is tried again.
    void retryDeferredSave(ContainerKey) { m_deferral.retry(); }
    // Takes in a save made by another context.
    void mergeChanges(const StoreChanges &changes, ContainerKey) { mergeChanges(changes); }
    // Commits without a sync of their own (synchronous=NORMAL); the store's
    // checkpoint syncs them a moment later, on its thread.
    void leaveSyncToCheckpoint(ContainerKey);

private:
    struct LinkOp
    {
        PersistentModel *owner;   // the record on the side owning the join table
        int member;
        PersistentModel *other;
        bool add;
    };
    struct SaveState;
    struct InsertPlan;

    PersistentModel *resolveRow(const QString &entityName, qint64 row, bool *ok);
    bool loadList(PersistentModel *record, int member, QList<PersistentModel *> &out);
    // The statement loadList() reads the end `m` of a record with, its one
    // parameter the record's row.
    QString listSql(const SchemaMember &m, const EntitySchema &target) const;
    // The rows read ahead for the end, when they are what the store holds
    // now (readAhead()); none else. Either way the read ahead is over.
    std::shared_ptr<const RowsReadAhead> takeReadAhead(PersistentModel *record, int member);
    // What says whether anything was committed to the store: the file, and
    // SQLite's counts of commits by other connections and rows changed by
    // this one.
    struct StoreState
    {
        quint64 fileGeneration = 0;
        qint64 dataVersion = 0;
        qint64 ownChanges = 0;
        bool operator==(const StoreState &) const = default;
    };
    std::optional<StoreState> storeState();
    // The worker's part of readAhead(): the rows of `sql` with `parameter`,
    // read on a connection of its own to the store's file, into `work`,
    // unless nobody wants them any more. None when it cannot read them all
    // as stored bytes, or when the path named another file than the one the
    // store has open (replaced while open) at the read's start or end; the
    // end's read then reads them itself.
    static void readRowsAhead(ModelContainer *container, const QString &sql, qint64 parameter, const EntitySchema &schema,
                              const QList<int> &members, const std::shared_ptr<ReadAheadWork> &work);
    static std::shared_ptr<const RowsReadAhead> stepRowsAhead(ModelContainer &container, const QString &sql,
                                                         qint64 parameter, const EntitySchema &schema,
                                                         const QList<int> &members);
    void recordLink(PersistentModel *record, int member, PersistentModel *other, bool add);
    void noteChange(PersistentModel *record);
    void forget(PersistentModel *record);
    void unregister(PersistentModel *record);
    // Takes every record that `gone` picks out of the lists and to-one ends
    // held in memory here. `kinds` are the record classes they belong to: each
    // end one of them may sit in is visited once, however many records go.
    // The records forEachObject() reaches: all, or not those parted off,
    // which settling tidies.
    enum class Reach { All, Settled };
    template<class Gone>
    void scrubReferences(const QSet<const EntitySchema *> &kinds, Gone gone, bool notify, Reach reach = Reach::All);
    // Takes what `gone` picks out of every list and to-one end of one record.
    template<class Gone> void scrubRecord(PersistentModel *record, Gone gone);
    // Takes what `gone` picks out of one end of `record`, saying whether
    // anything went (and, with `notify`, telling the record's watchers).
    template<class Gone> static bool scrubSlot(PersistentModel *record, int member, Gone gone, bool notify);
    void dropLinkOps(PersistentModel *record);

    void mergeChanges(const StoreChanges &changes);

    // The connection to the file the store's path names now (after the
    // store was written anew), opened again where the old one is not in use.
    void followStoreFile();
    void reopenConnection();
    // While a read steps through rows, whose callers may read again.
    struct ReadScope
    {
        explicit ReadScope(ModelContext &context) : reads(context.m_reads) { ++reads; }
        ~ReadScope() { --reads; }
        int &reads;
    };

    QSqlQuery &prepared(const QString &sql);
    // A statement stepped through SQLite directly, prepared once per
    // connection (and kept with the prepared queries), not once per save;
    // held by `state` until the save ends.
    sqlite3_stmt *keptStatement(const QString &sql, SaveState &state);
    // Before the connection closes, or when too many are kept.
    void forgetStatements();
    // The connection under m_db, for reads that step through rows themselves.
    sqlite3 *connectionHandle() const;
    // Steps a statement of the connection through its rows, as the
    // container's RowReads says; each returns false to stop. `schema` and
    // `members` are the rows' (StoredRow). Throws PersistenceError.
    void stepRows(const QString &sql, const EntitySchema &schema, const QList<int> &members,
                  const std::function<bool(const StoredRow &)> &each);
    // readRows() with `where` (empty, or a WHERE clause of the context's own) after its FROM.
    void readRowsWhere(const EntitySchema &schema, const QStringList &fieldNames, const QString &where,
                       const std::function<bool(const StoredRow &)> &each);
    void run(QSqlQuery &query, const QVariantList &binds);
    QString selectColumns(const EntitySchema &schema, const QString &prefix = {}) const;
    // The fetch's statement for `descriptor`, reading `columns`, and its values in `binds`.
    QString fetchSql(const EntitySchema &schema, const FetchDescriptor &descriptor, const QString &columns,
                     QVariantList &binds);
    // The fetch's rows (stepBoundRows()).
    void stepFetch(const EntitySchema &schema, const FetchDescriptor &descriptor, const QString &columns,
                   const QList<int> &members, const std::function<void(const StoredRow &)> &each);
    // stepRows() of a statement with values for its parameters, kept
    // prepared: by SQLite directly, or through the Qt driver where the rows
    // go that way (ModelContainer::RowReads) or a value is of a kind bound
    // here otherwise than the driver binds it. A read that starts while the
    // same statement steps prepares one of its own.
    void stepBoundRows(const QString &sql, const QVariantList &binds, const EntitySchema &schema,
                       const QList<int> &members, const std::function<bool(const StoredRow &)> &each);
    const EntitySchema &schemaNamed(const QString &name) const;
    // The schema's stored members (all but its to-many ends), in column order.
    static QList<int> storedMembers(const EntitySchema &schema);
    // stepBoundRows() of a statement with one parameter.
    void stepRows(const QString &sql, qint64 parameter, const EntitySchema &schema, const QList<int> &members,
                  const std::function<bool(const StoredRow &)> &each);
    // `row` holds the columns of selectColumns(schema) (storedMembers()).
    PersistentModel *materialise(const EntitySchema &schema, const StoredRow &row);
    void applyRow(PersistentModel *record, const StoredRow &row, bool notify);
    bool reload(PersistentModel *record);
    void refault(PersistentModel *record);
    // Rows gone from the store: their objects here count as deleted.
    void detachDeleted(PersistentModel *record);
    void detachDeleted(const QHash<QString, QSet<qint64>> &rows);
    // Takes the objects of the rows out of the identity map and marks them deleted.
    void takeDeleted(const QString &entityName, const QSet<qint64> &rows, QList<PersistentModel *> &taken);
    // Where most of the kind held here goes: its map parted off whole
    // (IdentityMap::partOff), its records settled in later turns. False
    // where the rows are taken one by one instead.
    bool partOffDeleted(const QString &entityName, const QSet<qint64> &rows);
    // The rest of detaching, for records already taken and marked, and the
    // kinds parted off.
    void detachTaken(const QList<PersistentModel *> &records, const QSet<const EntitySchema *> &kinds);
    // Frees the links of detached records and settles parted-off ones, a
    // batch at a time.
    void dropDetachedLinks();
    // A later turn of dropDetachedLinks(): of the shared SliceScheduler on
    // the window's thread, of a zero timer elsewhere.
    void scheduleTidying();
    // Whether the record is parted off for a row that went: it reads as deleted.
    bool isLeaving(const PersistentModel &record) const;
    // Settles up to `count` parted-off records: those that went marked
    // deleted with their links freed, the others back in the identity map
    // without what went. Whether more remain.
    bool settleParted(qsizetype count);
    template<class F> void forEachObject(const QString &entityName, F &&function, Reach reach = Reach::All);
    QList<PersistentModel *> objectsReferring(const PersistentModel &record, int member);

    void insertRow(PersistentModel *record, SaveState &state);
    InsertPlan &insertPlan(const EntitySchema &schema, SaveState &state);
    // Inserts the record's values as a new row through the plan: its row, or 0
    // when a unique index refused it.
    qint64 insertValues(InsertPlan &plan, PersistentModel &record, SaveState &state);
    // Binds a record's values as the statement's row from parameter `first`
    // on (its number first where the plan numbers rows), its texts in the
    // plan's buffers of the statement's row `place`; the next parameter.
    int bindRecord(sqlite3_stmt *statement, int first, InsertPlan &plan, const PersistentModel &record, qint64 row,
                   int place, SaveState &state);
    // Writes the kind's numbered rows, after those of the kinds they point at.
    void writeQueuedRows(const EntitySchema &schema, SaveState &state);
    // A new record whose unique value is stored already takes over that row.
    void takeStoredRow(PersistentModel *record, const InsertPlan &plan, qint64 existing, SaveState &state);
    qint64 conflictingRowOfAnyRule(const PersistentModel &record, const QList<QList<int>> &rules);
    void updateRow(PersistentModel *record, SaveState &state);
    // The row a to-one end points at, 0 for none or one not written yet
    // (then noted in `state` to be set once it is).
    qint64 foreignRow(const PersistentModel &record, int member, SaveState *state) const;
    QVariant foreignKey(const PersistentModel &record, int member, SaveState *state) const;
    qint64 conflictingRow(const PersistentModel &record, const QList<int> &rule, qint64 exceptRow);
    QList<QList<int>> uniqueRules(const EntitySchema &schema) const;
    void collectCascade(const EntitySchema &schema, qint64 row, StoreChanges &changes);
    // The save itself; save() adds what a failure means for those waiting.
    bool writePending();
    // BEGIN IMMEDIATE. Without waiting: false when another connection holds
    // the write lock, or when a save made elsewhere is not yet taken in here
    // (writing before it is could touch rows it deleted).
    bool beginWrite();
    bool beginWriteOnce();
    void setBusyTimeout(int milliseconds);
    void setSynchronousNormal();
    // After a failed save of an autosaving context: the next try, later
    // each time.
    void retryFailedSave();
    // New records whose owner was deleted elsewhere with a cascade go with it.
    void takeOrphanedInserts(const QHash<QString, QSet<qint64>> &rows, QList<PersistentModel *> &taken,
                             QSet<const EntitySchema *> &kinds);
    // After the save's transaction committed: the objects follow what is stored.
    void reconcileAfterCommit(const SaveState &state);
    void autosave();

    ModelContainer *m_container;
    QString m_connectionName;
    QSqlDatabase m_db;
    quint64 m_fileGeneration = 0;   // the store file m_db was opened on
    int m_reads = 0;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements;
    // Statements stepped by SQLite directly, by their text (see keptStatement);
    // a list's read takes its own out while it steps.
    QHash<QString, std::shared_ptr<sqlite3_stmt>> m_directStatements;
    IdentityMap m_identities;
    QList<PersistentModel *> m_inserted;
    QList<PersistentModel *> m_pendingDeletes;
    QSet<PersistentModel *> m_changed;
    QList<LinkOp> m_linkOps;
    QList<PersistentModel *> m_aliases;   // newcomers that took over a stored row loaded here as another object
    // Detached records whose own links are still held. They read as empty
    // already; only the memory waits, so a large delete costs one event-loop
    // turn less.
    QList<PersistentModel *> m_linksToDrop;
    QTimer m_dropLinksTimer;
    bool m_tidyingPosted = false;
    bool m_autosave = false;
    QTimer m_autosaveTimer;
    QTimer m_failedSaveTimer;
    std::chrono::milliseconds m_failedSaveDelay;
    bool m_saveFailing = false;   // since the last save that went through
    bool m_waitsForStore = true;
    bool m_syncsInCheckpoint = false;
    // Ends being read ahead (readAhead()), until their first read.
    struct ReadAhead
    {
        PersistentModel *record = nullptr;
        int member = -1;
        StoreState atStart;
        std::shared_ptr<ReadAheadWork> work;
    };
    QList<ReadAhead> m_readAheads;
    quint64 m_rowsTakenFromReadAhead = 0;
    DeferredSave m_deferral;
};

} // namespace doveraz
