/*
 * Runs coroutines nobody awaits and brings their failures to one place. Both startDetached
 * overloads lead to runDetached, which awaits the task, keeps what it threw and passes it to
 * report if the guard allows.
 */
#include "Platform/Foundation/TaskUtils.h"

#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Error.h"

#include <QPointer>
#include <QtDebug>

namespace doveraz {

namespace {

void report(const std::exception_ptr &error, const DetachedErrorHandler &onError)
{
    if (onError) {
        try {
            onError(error);
            return;
        } catch (...) {
            // A handler that throws gets its own error logged here, and the task's error is still
            // logged below, so neither is lost.
            qWarning("Error handler of a detached task failed: %s", qUtf8Printable(describe(std::current_exception())));
        }
    }
    qWarning("Detached task failed: %s", qUtf8Printable(describe(error)));
}

// The coroutine frame that owns the task: it lives until the task ends, even
// though nobody holds the Task it returns.
QCoro::Task<> runDetached(QCoro::Task<> task, QPointer<QObject> guard, bool guarded, DetachedErrorHandler onError)
{
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (const CancelledError &) {
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    // A QPointer is null both when no guard was given and when the guard has died; guarded tells
    // the two apart.
    if (guarded && !guard)
        co_return;
    report(error, onError);
}

} // namespace

void startDetached(QCoro::Task<> task, QObject *guard, DetachedErrorHandler onError)
{
    runDetached(std::move(task), QPointer<QObject>(guard), guard != nullptr, std::move(onError));
}

void startDetached(QCoro::Task<> task, DetachedErrorHandler onError)
{
    startDetached(std::move(task), nullptr, std::move(onError));
}

} // namespace doveraz
