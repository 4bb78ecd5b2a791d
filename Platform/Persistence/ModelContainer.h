#pragma once

#include "Platform/Persistence/EntitySchema.h"
#include "Platform/Persistence/StoreChanges.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>

#include <memory>

namespace doveraz {

class ModelContext;

// One store file (SQLite, WAL) holding the registered record classes. It
// creates their tables, owns the main context (autosave on) and tells every
// context when another one has saved. Make contexts for other threads with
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

private:
    friend class ModelContext;

    void validateSchemas() const;
    void createTables(QSqlDatabase &db) const;
    // A new connection for the calling thread, configured for the store.
    QSqlDatabase openConnection(const QString &name) const;
    QString newConnectionName();
    void registerContext(ModelContext *context);
    void unregisterContext(ModelContext *context);
    // Before a save commits: the other contexts count it as not yet taken in
    // until the broadcast reaches them. Returns those told.
    QList<ModelContext *> announceCommit(ModelContext *sender);
    void withdrawCommit(const QList<ModelContext *> &told);
    void broadcast(const QList<ModelContext *> &told, const StoreChanges &changes);

    QList<const EntitySchema *> m_schemas;
    QString m_path;
    mutable QMutex m_mutex;
    QList<ModelContext *> m_contexts;
    int m_connectionCount = 0;
    std::unique_ptr<ModelContext> m_mainContext;
};

} // namespace doveraz
