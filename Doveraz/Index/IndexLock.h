#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>

namespace doveraz {

// The vector index's lock, in three modes: reading (searches, saves) shared
// among readers; adding shared among adds (the library builds its graph from
// several threads at once, but a search, an exact scan above all, must not
// see a node that is only half made); writing (reserve, remove, load, the
// copy of a viewed index) alone. The platform's shared mutex prefers readers,
// so a steady stream of searches would starve an add: whoever waits holds the
// turnstile, and newcomers of any mode queue behind it.
//
// A save only reads the index, but for as long as the disk takes (hundreds of
// megabytes at project size): it holds the lock for reading, and a writer or
// an add first waits for a running save outside the turnstile, so searches
// keep going beside the save instead of queueing behind a change that queues
// behind it. Lock order: saves, turnstile, state.
//
// Qt-free: the thread-sanitizer check builds it without Qt.
class IndexLock
{
public:
    IndexLock() = default;
    IndexLock(const IndexLock &) = delete;
    IndexLock &operator=(const IndexLock &) = delete;

    // For writing, once a running save has ended.
    void lock();
    void unlock();
    // For reading, beside other readers and a save.
    void lock_shared();
    void unlock_shared();
    // For adding beside other adds, once a running save or change has ended.
    void lockAdding();
    void unlockAdding();

    // Keeps writers and adds out without keeping readers out: held by a save,
    // and by a change while it reads the index before it writes.
    void lockSaves();
    bool tryLockSaves();
    void unlockSaves();
    // For writing, by one who holds lockSaves().
    void lockWriting();

    // Callers waiting in the lock at this moment, in any mode: a test waits
    // for a thread to have queued rather than for a while.
    std::size_t blocked() const { return m_blocked.load(); }

private:
    enum class Mode { reading, adding, writing };

    bool admits(Mode mode) const;
    void enter(Mode mode);
    void leave(Mode mode);

    // Held exclusively by saves and changes, shared by adds.
    std::shared_mutex m_saving;
    std::mutex m_turnstile;
    std::mutex m_state;
    std::condition_variable m_left;
    std::size_t m_readers = 0;
    std::size_t m_adders = 0;
    bool m_writing = false;
    std::atomic<std::size_t> m_blocked{0};
};

} // namespace doveraz
