#pragma once

#include <QFuture>

namespace doveraz {

class ModelContainer;

// Background work that its owner let go while it still uses a store (an
// actor finishing its run on its own thread, so that closing a window never
// waits for it): the store's container waits for it before it closes, so
// nothing it saves is lost.
void retainUntilStoreCloses(const ModelContainer &container, QFuture<void> work);

// The container's part: waits for the work retained for it, on any thread.
void waitForRetainedWork(const ModelContainer &container);

} // namespace doveraz
