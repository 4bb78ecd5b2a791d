#pragma once

#include "Platform/Foundation/TaskUtils.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace doveraz {

namespace detail {
// Starts a new thread with its own event loop and calls start there, handing it
// the function that ends the thread. The thread and its objects are deleted
// once it has finished.
void startWorkerThread(std::function<void(std::function<void()> quit)> start);
} // namespace detail

// Runs the coroutine that body makes on a thread of its own, so everything it
// awaits (its network replies above all) belongs to that thread and long work
// never holds up the caller's. The caller awaits its value or its error.
// body must copy what it needs: it starts after the caller has moved on.
template<typename T>
QCoro::Task<T> runOnWorkerThread(std::function<QCoro::Task<T>()> body)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    detail::startWorkerThread([body = std::move(body), promise](std::function<void()> quit) mutable {
        auto run = [](std::function<QCoro::Task<T>()> body, std::shared_ptr<QPromise<T>> promise,
                       std::function<void()> quit) -> QCoro::Task<> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await body();
                } else {
                    T value = co_await body();
                    promise->addResult(std::move(value));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
            quit();
        };
        startDetached(run(std::move(body), std::move(promise), std::move(quit)));
    });
    if constexpr (std::is_void_v<T>)
        co_await future;
    else
        co_return co_await future;
}

} // namespace doveraz
