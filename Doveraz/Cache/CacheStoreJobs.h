#pragma once

#include "Doveraz/Cache/CacheSnapshot.h"

#include <QFuture>

#include <atomic>
#include <memory>

namespace doveraz {

class ModelActor;
class ModelContainer;

// The cache sheet's work on the store, off the GUI thread: reads of what is
// stored and the clear, one after another in call order on a worker with a
// model context of its own (made when first asked for).
//
// The clear deletes everything in one transaction on that context, so a
// failure leaves the store and the window's context as they were; the
// window's context learns of a clear that went through from the store's
// change notification.
class CacheStoreJobs
{
public:
    explicit CacheStoreJobs(ModelContainer &container);
    // A read under way stops at its next rows; the worker is let go without
    // waiting for it, and the store waits for it before it closes.
    ~CacheStoreJobs();
    CacheStoreJobs(const CacheStoreJobs &) = delete;
    CacheStoreJobs &operator=(const CacheStoreJobs &) = delete;

    // What is stored now. The read before it, if still under way, is of no
    // use any more and stops soon.
    QFuture<CacheSnapshot> read();
    // The same, with the part of it the first screens show handed over
    // before: firstScreen finishes first, with that part, or with no result
    // when the whole comes as soon.
    struct Reading
    {
        QFuture<CacheSnapshot> firstScreen;
        QFuture<CacheSnapshot> whole;
    };
    Reading read(const CacheFirstScreen &firstScreen);
    // Stops the read under way: what it returns is incomplete.
    void cancelRead();
    // Every tag, file and project deleted in one save; the read under way stops.
    QFuture<void> clear();

private:
    // Cancels the read under way; the new read's flag.
    std::shared_ptr<std::atomic<bool>> startRead();
    ModelActor &actor();

    ModelContainer *m_container;
    std::unique_ptr<ModelActor> m_actor;
    std::shared_ptr<std::atomic<bool>> m_readCancelled;
};

} // namespace doveraz
