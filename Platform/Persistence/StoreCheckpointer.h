#pragma once

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <memory>

class QObject;
class QThread;
class QTimer;

namespace doveraz {

class ModelContainer;

// Makes the main context's saves safe on disk, off the window's thread.
//
// The main context commits with synchronous=NORMAL: when its save returns,
// the commit is in the store's log (WAL), safe from a crash of the
// application and never a damage to the file, but not yet synced; only a
// power cut or a crash of the system could lose it. No connection checkpoints
// by itself. A short while after each commit (coalesced), this checkpoints on
// a thread of its own: the log is synced, copied into the file, and the file
// synced. On close it checkpoints once more, so that a clean quit leaves
// nothing unsynced.
//
// The first write into a log that a checkpoint emptied starts the log again,
// and SQLite syncs the new log's header inside that commit. So this starts
// the log again itself, with a write that changes nothing (the user version
// written back): between checkpoints the log always holds a frame not yet
// copied in. While it checkpoints and restarts (logRestartPending()), the
// main context leaves its save pending, as for a busy store, rather than be
// that first write.
//
// A checkpoint that fails is noticed in the window (StoreWriteHealth) and
// tried again; a store found damaged is not checkpointed into. After the
// store was written anew at its path, the checkpoint follows it there.
class StoreCheckpointer
{
public:
    // Returns once its connection is open and the log started; throws
    // PersistenceError when the connection cannot be opened.
    explicit StoreCheckpointer(ModelContainer &container);
    // Checkpoints once more (waits for it), then closes its connection.
    ~StoreCheckpointer();
    StoreCheckpointer(const StoreCheckpointer &) = delete;
    StoreCheckpointer &operator=(const StoreCheckpointer &) = delete;

    // A context committed; any thread.
    void commitMade();
    // A write of the main context now could restart the log.
    bool logRestartPending() const { return m_restarting.load(); }

private:
    // Worker thread only, from here on.
    // Before the thread's loop; throws PersistenceError.
    void open();
    void openConnection();
    void closeConnection();
    // A store written anew at its path is checkpointed there.
    void followStoreFile();
    // After the thread's loop.
    void close();
    void runCheckpoint();
    // Throws PersistenceError when the log cannot be synced or copied in.
    void checkpoint();
    // Throws PersistenceError.
    void restartLog();

    ModelContainer &m_container;
    std::atomic<bool> m_restarting{true};
    std::unique_ptr<QThread> m_thread;
    QObject *m_executor = nullptr;   // made and deleted on the thread
    QTimer *m_timer = nullptr;
    QString m_connectionName;
    QSqlDatabase m_db;
    quint64 m_fileGeneration = 0;
};

} // namespace doveraz
