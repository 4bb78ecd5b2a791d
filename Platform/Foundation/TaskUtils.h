#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QFuture>
#include <QObject>

#include <coroutine>
#include <exception>
#include <functional>

namespace doveraz {

using DetachedErrorHandler = std::function<void(std::exception_ptr error)>;

// Runs a task that nobody awaits (fire and forget, e.g. from a slot). Whatever
// it throws is caught: a CancelledError ends it quietly; any other error goes
// to onError, unless guard was given and is gone by then (the owner that would
// show the error no longer exists), and to a warning when there is no handler.
// Nothing ever escapes into the event loop. The task itself must still check
// its own guard after each co_await before touching its owner.
void startDetached(QCoro::Task<> task, QObject *guard, DetachedErrorHandler onError);
void startDetached(QCoro::Task<> task, DetachedErrorHandler onError = {});

// Resumes the awaiting coroutine on a later turn of the GUI thread's event
// loop, never at once.
struct LaterTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Awaits the future and moves its result out of it. A worker's task lets go
// of its share of the result only once the result is out, which can be after
// the awaiting side has resumed: what is taken this way is the taker's alone,
// so a text edited in place afterwards is not copied whole at its first edit.
// Rethrows what the work threw.
template<typename T>
QCoro::Task<T> takeResult(QFuture<T> future)
{
    co_await QFuture<void>(future);
    co_return future.takeResult();
}

} // namespace doveraz
