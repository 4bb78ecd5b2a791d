#pragma once

#include "Platform/Persistence/EntitySchema.h"
#include "Platform/Persistence/StoreChanges.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>

#include <atomic>
#include <memory>
#include <optional>

namespace doveraz {

class ModelContext;
class StoreCheckpointer;

// One store file (SQLite, WAL) holding the registered record classes. It
// creates their tables, owns the main context (autosave on) and tells every
// context when another one has saved. The main context's commits are synced
// to disk off its thread, by the store's checkpoint (StoreCheckpointer);
// those of other contexts before their save returns. Make contexts for other threads with
// `ModelContext context(container);` on that thread; they must go before the container.
//
// The file at the store's path is the one its connections write: SQLite
// would go on writing a file deleted while open (the data folder removed),
// and everything saved since would be gone at the next start. So every save
// first checks that the path still names the open file; when it does not,
// the store is written anew at its path from what the open file holds (a
// file found there instead is kept beside it), every connection moves to
// the new file at its next use, and the window says what happened.
class ModelContainer : public QObject
{
    Q_OBJECT

public:
    // Throws PersistenceError when the file cannot be opened or its tables made.
    explicit ModelContainer(const QList<const EntitySchema *> &schemas, const QString &path = {},
                            QObject *parent = nullptr);
    ~ModelContainer() override;

    // AppDataLocation/store.sqlite
    static QString defaultStorePath();

    QString path() const { return m_path; }
    const QList<const EntitySchema *> &schemas() const { return m_schemas; }
    const EntitySchema *schema(const QString &entityName) const;
    // The context of the thread that made the container.
    ModelContext &mainContext() const { return *m_mainContext; }

    // How ModelContext::readRows() and fetchLinks() read: through SQLite's
    // C API on the Qt driver's own connection, which is only sound when the
    // driver and this program use one SQLite library (checked when the store
    // opens; Qt's own builds bundle a copy), else through QSqlQuery. Both
    // read the same rows.
    enum class RowReads { Direct, ThroughQtDriver };
    RowReads rowReads() const { return m_rowReads; }
    // From now on, whatever the check said (tests compare the two reads).
    void readRowsThroughQtDriver() { m_rowReads = RowReads::ThroughQtDriver; }

    // "the store <path> is damaged: <problems>" once a read failed on a file
    // damaged while open; from then on no context writes to it, so that what
    // it still holds is not overwritten.
    std::optional<QString> damage() const;

    // What the store's own parts (its contexts and its checkpoint) ask of
    // it; only they can make the key.
    class Key
    {
        friend class ModelContext;
        friend class StoreCheckpointer;
        Key() = default;
    };
    // A new connection for the calling thread, configured for the store;
    // `name` is set to its name.
    QSqlDatabase newConnection(QString &name, Key);
    void registerContext(ModelContext *context, Key);
    void unregisterContext(ModelContext *context, Key);
    // Before a save commits: the other contexts count it as not yet taken in
    // until the broadcast reaches them. Returns those told.
    QList<ModelContext *> announceCommit(ModelContext *sender, Key);
    void withdrawCommit(const QList<ModelContext *> &told, Key);
    void broadcast(const QList<ModelContext *> &told, const StoreChanges &changes, Key);
    // After a read failed on db: the file is checked, and damage found is
    // kept (the first) and announced in the window.
    void checkAfterFailedRead(QSqlDatabase &db, Key);
    // A context committed: a checkpoint follows.
    void commitMade(Key);
    // Which file the store's path names: it changes each time the store is
    // written anew. A connection opened at an older one writes a file that
    // is no longer the store.
    quint64 fileGeneration(Key) const { return m_fileGeneration.load(); }
    // Whether the path names the file the connections have open (false when
    // that cannot be told, or while the file is checked or written anew): a
    // connection opened at the path now reads the same file as they do. Any
    // thread; never waits.
    bool pathNamesOpenFile(Key);
    // For a save that holds the write lock on `db`, opened at `generation`:
    // true when it may write, the path naming the file `db` writes. Else
    // `db`'s transaction is rolled back and the caller opens its connection
    // anew; when the path no longer named the open file, the store was
    // written anew there first. Throws PersistenceError when it cannot be
    // (the transaction rolled back too); the next save tries again.
    bool mayWrite(QSqlDatabase &db, quint64 generation, Key);
    // How many contexts wait in a save for another connection's write to
    // end, now (the main context never waits).
    int waitingWriters() const { return m_waitingWriters.load(); }
    void writerWaits(int change, Key) { m_waitingWriters += change; }
    bool logRestartPending(Key) const;
    // From the checkpoint's thread: a save of the main context left pending
    // while the log was restarted is tried again.
    void logRestartDone(Key);

signals:
    // The store was written anew at its path (its folder made again).
    void storeFileRewritten();

private:
    // The file a path names, by device and inode; none when nothing is there.
    struct FileIdentity
    {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileIdentity &) const = default;
    };
    static std::optional<FileIdentity> identityOf(const QString &path);
    // What `db` holds, written at the store's path; returns what became of a
    // file found there. Throws PersistenceError.
    QString writeStoreAnew(QSqlDatabase &db, const std::optional<FileIdentity> &found);
    void validateSchemas() const;
    void createTables(QSqlDatabase &db) const;
    QSqlDatabase openConnection(const QString &name) const;
    QString newConnectionName();

    QList<const EntitySchema *> m_schemas;
    QString m_path;
    mutable QMutex m_mutex;
    QList<ModelContext *> m_contexts;
    int m_connectionCount = 0;
    std::optional<QString> m_damage;  // the problems found while open
    QMutex m_fileMutex;                 // held while the path's file is checked and written anew
    std::optional<FileIdentity> m_file; // under m_fileMutex: the file the connections write
    std::atomic<quint64> m_fileGeneration{0};
    std::atomic<int> m_waitingWriters{0};
    RowReads m_rowReads = RowReads::ThroughQtDriver;
    std::unique_ptr<StoreCheckpointer> m_checkpointer;
    std::unique_ptr<ModelContext> m_mainContext;
};

} // namespace doveraz
