/*
 * Repeats a save while the store is busy and tells those waiting how it ended. Deferring starts a
 * clock and a repeating timer, and each tick runs the save function given at construction. Waiters
 * are settled either together by finish or one by one when their own deadline passes.
 */
#include "Platform/Persistence/DeferredSave.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"

#include <utility>

namespace doveraz {

namespace {

// How often a deferred save is tried again, for writers it hears nothing
// from (other processes).
constexpr int busyRetryMilliseconds = 100;

} // namespace

DeferredSave::DeferredSave(std::function<bool()> save) : m_save(std::move(save))
{
    m_retryTimer.setInterval(busyRetryMilliseconds);
    QObject::connect(&m_retryTimer, &QTimer::timeout, &m_retryTimer, [this] { retry(); });
}

DeferredSave::~DeferredSave() = default;

void DeferredSave::defer()
{
    // Further calls in the same busy stretch keep the first start time, so the elapsed time covers
    // the whole stretch and the report below appears once in it.
    if (!m_busySince.isValid()) {
        m_busySince.start();
        m_busyReported = false;
    }
    if (!m_retryTimer.isActive())
        m_retryTimer.start();
}

void DeferredSave::retry()
{
    if (!m_busySince.isValid())
        return;
    try {
        // Neither success nor an exception stops the timer here; that is left to finish.
        if (m_save())
            return;
    } catch (const std::exception &error) {
        // The save failed those waiting; the changes stay pending for the next save.
        reportAutosaveError(error);
        return;
    }
    failExpiredWaiters();
    if (!m_busyReported && m_busySince.elapsed() >= busyTimeoutMilliseconds) {
        m_busyReported = true;
        Console::line(QStringLiteral("Store autosave error: the store has been busy for %1 s; the changes stay "
                                     "pending")
                          .arg(m_busySince.elapsed() / 1000));
    }
}

void DeferredSave::finish(std::exception_ptr error)
{
    m_retryTimer.stop();
    m_busySince.invalidate();
    // The list is emptied before any promise is settled, so a waiter added by a continuation joins
    // the new list and not the one being walked.
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    for (const Waiter &waiter : waiters) {
        if (error)
            waiter.promise->setException(error);
        waiter.promise->finish();
    }
}

QFuture<void> DeferredSave::waitForWrite(std::chrono::milliseconds bound)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> written = promise->future();
    promise->start();
    // The bound runs from this call, but is checked only in retry: a bound of 250 ms is noticed at
    // the first tick after it that finds the store still busy.
    m_waiters.append({promise, QDeadlineTimer(bound)});
    return written;
}

void DeferredSave::failExpiredWaiters()
{
    // The test also settles the promise; returning true makes removeIf drop the entry, so finish
    // cannot settle it again. The message gives the length of the busy stretch, which may exceed
    // the waiter's own bound.
    const auto expired = [this](const Waiter &waiter) {
        if (!waiter.deadline.hasExpired())
            return false;
        waiter.promise->setException(std::make_exception_ptr(PersistenceError(
            QStringLiteral("save failed: the store stayed busy for %1 ms").arg(m_busySince.elapsed()))));
        waiter.promise->finish();
        return true;
    };
    m_waiters.removeIf(expired);
}

void DeferredSave::reportAutosaveError(const std::exception &error)
{
    Console::line(QStringLiteral("Store autosave error: %1").arg(QString::fromUtf8(error.what())));
}

void DeferredSave::reportDroppedChanges(qsizetype count)
{
    Console::line(QStringLiteral("Store: unsaved changes to %1 record(s) deleted elsewhere were dropped").arg(count));
}

void DeferredSave::reportDroppedInserts(qsizetype count)
{
    Console::line(QStringLiteral("Store: %1 new record(s) whose owner was deleted elsewhere were dropped").arg(count));
}

} // namespace doveraz
