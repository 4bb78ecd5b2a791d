#include "Platform/Persistence/StoreCheckpointer.h"

#include "Platform/Foundation/LoopThread.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreWriteHealth.h"

#include <QObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <exception>
#include <future>

namespace doveraz {

namespace {

// How long after a commit its checkpoint runs: commits in a burst share one,
// and what a power cut could lose stays this recent.
constexpr int checkpointDelayMilliseconds = 500;
// A checkpoint that failed is tried again this much later.
constexpr int failedCheckpointRetryMilliseconds = 2000;

void runCheckpointSql(QSqlQuery &query, const QString &sql)
{
    if (!query.exec(sql))
        throw PersistenceError(QStringLiteral("checkpoint failed: %1: %2").arg(sql, query.lastError().text()));
}

} // namespace

StoreCheckpointer::StoreCheckpointer(ModelContainer &container) : m_container(container)
{
    std::promise<void> opened;
    std::future<void> whenOpened = opened.get_future();
    m_thread = std::make_unique<LoopThread>(
        [this, &opened] {
            try {
                open();
            } catch (...) {
                opened.set_exception(std::current_exception());
                return false;
            }
            opened.set_value();
            return true;
        },
        [this] { close(); });
    m_thread->setObjectName(QStringLiteral("store checkpoint"));
    m_thread->start();
    try {
        whenOpened.get();
    } catch (...) {
        m_thread->wait();   // it ends without a loop
        throw;
    }
}

StoreCheckpointer::~StoreCheckpointer()
{
    Q_ASSERT_X(QThread::currentThread() != m_thread.get(), "StoreCheckpointer", "destroyed on its own thread");
    // Ends the loop without an event: a store closed after the application
    // object (one kept in a static) has nobody left to deliver a queued last
    // job, and the thread would wait for it for ever. The final checkpoint
    // and the close run after the loop, on the thread; the commits still
    // queued only asked for a checkpoint, which that one is.
    m_thread->quit();
    m_thread->wait();
}

void StoreCheckpointer::commitMade()
{
    QMetaObject::invokeMethod(
        m_executor,
        [this] {
            if (!m_timer->isActive())
                m_timer->start(checkpointDelayMilliseconds);
        },
        Qt::QueuedConnection);
}

void StoreCheckpointer::openConnection()
{
    const quint64 generation = m_container.fileGeneration({});
    m_db = m_container.newConnection(m_connectionName, {});
    try {
        QSqlQuery query(m_db);
        // The checkpoint syncs the log and the file whatever this says; the
        // restarting write itself needs no sync of its own.
        runCheckpointSql(query, QStringLiteral("PRAGMA synchronous=NORMAL"));
    } catch (...) {
        closeConnection();
        throw;
    }
    m_fileGeneration = generation;
}

void StoreCheckpointer::closeConnection()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void StoreCheckpointer::followStoreFile()
{
    if (m_fileGeneration == m_container.fileGeneration({}))
        return;
    closeConnection();
    openConnection();
}

void StoreCheckpointer::open()
{
    openConnection();
    // Made here, so that it and its timer belong to this thread.
    m_executor = new QObject;
    m_timer = new QTimer(m_executor);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, m_executor, [this] { runCheckpoint(); });
    // A store opened with an empty log: its first write would start it.
    try {
        restartLog();
    } catch (const std::exception &error) {
        // A store that cannot be written says so at its first save.
        qWarning("store: cannot start the log of %s: %s", qPrintable(m_container.path()), error.what());
    }
    m_restarting = false;
}

void StoreCheckpointer::close()
{
    m_timer->stop();
    if (!m_container.damage()) {
        try {
            followStoreFile();
            QSqlQuery query(m_db);
            runCheckpointSql(query, QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        } catch (const std::exception &error) {
            qWarning("store: %s", error.what());
            StoreWriteHealth::shared().checkpointFailed(m_container.path(), std::current_exception());
        }
    }
    closeConnection();
    // With the commits still queued to it, which need nothing more.
    delete m_executor;
    m_executor = nullptr;
    m_timer = nullptr;
}

void StoreCheckpointer::runCheckpoint()
{
    // Nothing more goes into a damaged file.
    if (m_container.damage())
        return;
    m_restarting = true;
    std::exception_ptr failure;
    try {
        followStoreFile();
        checkpoint();
    } catch (...) {
        failure = std::current_exception();
    }
    m_restarting = false;
    m_container.logRestartDone({});
    if (failure) {
        StoreWriteHealth::shared().checkpointFailed(m_container.path(), failure);
        m_timer->start(failedCheckpointRetryMilliseconds);
    } else {
        StoreWriteHealth::shared().checkpointSucceeded();
    }
}

void StoreCheckpointer::checkpoint()
{
    QSqlQuery query(m_db);
    runCheckpointSql(query, QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    if (!query.next())
        throw PersistenceError(QStringLiteral("checkpoint failed: %1").arg(query.lastError().text()));
    const qint64 frames = query.value(1).toLongLong();
    const qint64 copied = query.value(2).toLongLong();
    query.finish();
    // Everything is in the file: the next write starts the log again.
    if (copied != frames)
        return;
    try {
        restartLog();
    } catch (const std::exception &error) {
        // What was saved is safe on disk all the same; only the next save of
        // the main context may sync the log's header on its own thread.
        qWarning("store: cannot start the log of %s again: %s", qPrintable(m_container.path()), error.what());
    }
}

void StoreCheckpointer::restartLog()
{
    QSqlQuery query(m_db);
    runCheckpointSql(query, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        runCheckpointSql(query, QStringLiteral("PRAGMA user_version"));
        if (!query.next())
            throw PersistenceError(QStringLiteral("checkpoint failed: %1").arg(query.lastError().text()));
        const qint64 version = query.value(0).toLongLong();
        query.finish();
        runCheckpointSql(query, QStringLiteral("PRAGMA user_version = %1").arg(version));
        runCheckpointSql(query, QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

} // namespace doveraz
