#pragma once

#include "Platform/Persistence/EntitySchema.h"
#include "Platform/Persistence/StoreChanges.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>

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
    bool logRestartPending(Key) const;
    // From the checkpoint's thread: a save of the main context left pending
    // while the log was restarted is tried again.
    void logRestartDone(Key);

private:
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
    RowReads m_rowReads = RowReads::ThroughQtDriver;
    std::unique_ptr<StoreCheckpointer> m_checkpointer;
    std::unique_ptr<ModelContext> m_mainContext;
};

} // namespace doveraz
