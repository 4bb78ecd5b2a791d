#pragma once

// QCoro 0.8's waitFor never returns when the task throws (its helper coroutine
// stops before quitting the event loop). Tests drive tasks with this one: it
// runs the task in a nested event loop and gives its value or rethrows its error.

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>

#include <exception>
#include <optional>
#include <type_traits>

namespace doveraz::test {

namespace detail {

template<typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr &error)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<bool> catching(QCoro::Task<> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return true;
}

} // namespace detail

template<typename T>
T waitFor(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto result = QCoro::waitFor(detail::catching(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
    else
        Q_UNUSED(result);
}

// Returns once every call and event queued to this thread before it has been
// delivered: posted events of one thread are delivered in the order they were
// posted, so a call queued now runs after them. How a test shows that a queued
// fault (a second delivery, a late cancel) did not come, without a fixed wait.
inline bool waitForQueuedCalls(int timeoutMs = 10000)
{
    bool delivered = false;
    QObject witness;
    QMetaObject::invokeMethod(&witness, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    const QDeadlineTimer deadline(timeoutMs);
    while (!delivered && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return delivered;
}

} // namespace doveraz::test
