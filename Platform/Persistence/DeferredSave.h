#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace doveraz {

// The save of a context that does not wait for the store (the main context:
// its thread runs the window). When the store is busy (another writer, or
// the store's checkpoint restarting its log), or a save made by another
// context is not yet taken in, the changes stay pending and this
// tries again: on a short timer for writers it hears nothing from (other
// processes), and as soon as the other context's save is taken in. Those who
// asked to be told when the write went through wait here, each up to its own
// bound. Also the console lines for records a save made elsewhere dropped.
class DeferredSave
{
public:
    // `save` is the context's save(): true when written, false when the store
    // is still busy; it throws when the write fails.
    explicit DeferredSave(std::function<bool()> save);
    ~DeferredSave();

    DeferredSave(const DeferredSave &) = delete;
    DeferredSave &operator=(const DeferredSave &) = delete;

    // A save waits for the store.
    bool isActive() const { return m_busySince.isValid(); }
    // The store was busy: keep trying.
    void defer();
    // Tries the save again; reports a store that stays busy once.
    void retry();
    // Stops trying; keeps those waiting.
    void stopRetrying() { m_retryTimer.stop(); }
    // Ends the deferral: those waiting get the error, or their write went through.
    void finish(std::exception_ptr error);
    // Finishes once the pending changes are written; fails once `bound` passed.
    QFuture<void> waitForWrite(std::chrono::milliseconds bound);

    // Saves of other contexts committed (or about to) and not yet taken in
    // here. Counted from any thread; a write here waits for them.
    void otherCommitAnnounced() { ++m_unmergedSaves; }
    void otherCommitWithdrawn() { --m_unmergedSaves; }
    bool otherCommitPending() const { return m_unmergedSaves.load() > 0; }
    void forgetOtherCommits() { m_unmergedSaves = 0; }
    void otherCommitTakenIn() { --m_unmergedSaves; }

    static void reportAutosaveError(const std::exception &error);
    static void reportDroppedChanges(qsizetype count);
    static void reportDroppedInserts(qsizetype count);

private:
    struct Waiter
    {
        std::shared_ptr<QPromise<void>> promise;
        QDeadlineTimer deadline;
    };

    void failExpiredWaiters();

    std::function<bool()> m_save;
    std::atomic<int> m_unmergedSaves{0};
    QTimer m_retryTimer;
    QElapsedTimer m_busySince;   // valid while a save waits for the store
    bool m_busyReported = false;
    QList<Waiter> m_waiters;
};

} // namespace doveraz
