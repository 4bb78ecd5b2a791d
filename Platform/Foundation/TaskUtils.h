#pragma once

#include <QCoro/QCoroTask>

#include <QObject>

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

} // namespace doveraz
