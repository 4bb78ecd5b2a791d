#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QThreadPool;

namespace doveraz {

// Where the last owner of a large structure lets go on the GUI thread (a
// semantic index with its graph and its file's mapping, a map or list of
// 100,000 URLs, a project's file tree), the structure is freed on the global
// pool instead: freeing it there holds the window up for tens of
// milliseconds, and takes the allocator's locks that workers hold. Let go of
// on any other thread, or with no application object, it is freed at once,
// so a worker never waits for the pool.

// Runs release on the global pool (or on `pool`) when called on the
// application's thread, else here and now.
void runOffGuiThread(std::function<void()> release);
void runOffGuiThread(std::function<void()> release, QThreadPool &pool);

// A job that frees the value where it runs, or when it is let go of unrun:
// the caller hands over its hold. (A function's target must be copyable,
// so the value is held through a shared pointer.)
template<typename T>
std::function<void()> releaseJob(T value)
{
    auto held = std::make_shared<std::optional<T>>(std::move(value));
    return [held = std::move(held)] { held->reset(); };
}

// Frees the value as runOffGuiThread says: the caller hands over its hold.
template<typename T>
void releaseOffGuiThread(T value)
{
    runOffGuiThread(releaseJob(std::move(value)));
}

// The deleter of a shared object whose last owner may be on the GUI thread.
template<typename T>
struct DeleteOffGuiThread
{
    void operator()(T *object) const
    {
        runOffGuiThread([object] { delete object; });
    }
};

} // namespace doveraz
