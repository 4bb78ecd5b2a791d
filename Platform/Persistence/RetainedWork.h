#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <tuple>

namespace doveraz {

class ModelContainer;

// Background work that its owner let go while it still uses a store (an
// actor finishing its run on its own thread, so that closing a window never
// waits for it): the store's container waits for it before it closes, so
// nothing it saves is lost.
void retainUntilStoreCloses(const ModelContainer &container, QFuture<void> work);

// Ends owned workers (an actor and its context, which may take a while to
// let go of its records, or finish a run) on a thread of the global pool, in
// the order given, one job for all of them; the container waits for that job
// before it closes. The GUI thread never waits for them.
template<typename... Workers>
void letGoOnWorker(const ModelContainer &container, std::unique_ptr<Workers>... owned)
{
    auto workers = std::make_tuple(owned.release()...);
    retainUntilStoreCloses(container, QtConcurrent::run([workers] {
        std::apply([](auto *...worker) { (delete worker, ...); }, workers);
    }));
}

// The container's part: waits for the work retained for it, on any thread.
void waitForRetainedWork(const ModelContainer &container);

} // namespace doveraz
