/*
 * Admits many readers together, many adders together, or one writer alone; readers and adders shut
 * each other out. Each mode passes through enter and leave, which keep the counts under m_state.
 * Adders also hold m_saving shared for their whole stay, so whoever holds it exclusively keeps
 * them out while readers carry on.
 */
#include "Doveraz/Index/IndexLock.h"

namespace doveraz {

namespace {

// Counts a caller as blocked while it waits for what it could not take at once.
class BlockedCaller
{
public:
    explicit BlockedCaller(std::atomic<std::size_t> &count)
        : m_count(count)
    {
        ++m_count;
    }
    ~BlockedCaller() { --m_count; }
    BlockedCaller(const BlockedCaller &) = delete;
    BlockedCaller &operator=(const BlockedCaller &) = delete;

private:
    std::atomic<std::size_t> &m_count;
};

} // namespace

void IndexLock::lock()
{
    // Saves come before writing, the same order as in lockAdding. Reversed, a writer could wait
    // for m_saving while the adder holding it waits for the writer to leave.
    lockSaves();
    lockWriting();
    unlockSaves();
}

void IndexLock::unlock()
{
    leave(Mode::writing);
}

void IndexLock::lock_shared()
{
    enter(Mode::reading);
}

void IndexLock::unlock_shared()
{
    leave(Mode::reading);
}

void IndexLock::lockAdding()
{
    if (!m_saving.try_lock_shared()) {
        const BlockedCaller waiting(m_blocked);
        m_saving.lock_shared();
    }
    enter(Mode::adding);
}

void IndexLock::unlockAdding()
{
    // Leaves before releasing m_saving, so a caller that gets it exclusively finds no adder still
    // counted.
    leave(Mode::adding);
    m_saving.unlock_shared();
}

void IndexLock::lockSaves()
{
    if (!m_saving.try_lock()) {
        const BlockedCaller waiting(m_blocked);
        m_saving.lock();
    }
}

bool IndexLock::tryLockSaves()
{
    return m_saving.try_lock();
}

void IndexLock::unlockSaves()
{
    m_saving.unlock();
}

void IndexLock::lockWriting()
{
    enter(Mode::writing);
}

// The caller must hold m_state.
bool IndexLock::admits(Mode mode) const
{
    switch (mode) {
    case Mode::reading:
        return !m_writing && m_adders == 0;
    case Mode::adding:
        return !m_writing && m_readers == 0;
    case Mode::writing:
        break;
    }
    return !m_writing && m_readers == 0 && m_adders == 0;
}

void IndexLock::enter(Mode mode)
{
    // Held until admitted, so later arrivals queue behind a waiting writer instead of overtaking
    // it. A thread already inside must therefore not enter again: it could wait behind a writer
    // that waits for it.
    std::unique_lock turn(m_turnstile, std::try_to_lock);
    if (!turn.owns_lock()) {
        const BlockedCaller waiting(m_blocked);
        turn.lock();
    }
    std::unique_lock state(m_state);
    if (!admits(mode)) {
        const BlockedCaller waiting(m_blocked);
        m_left.wait(state, [&] { return admits(mode); });
    }
    switch (mode) {
    case Mode::reading:
        ++m_readers;
        break;
    case Mode::adding:
        ++m_adders;
        break;
    case Mode::writing:
        m_writing = true;
        break;
    }
}

void IndexLock::leave(Mode mode)
{
    bool free = false;
    {
        std::lock_guard state(m_state);
        switch (mode) {
        case Mode::reading:
            free = --m_readers == 0;
            break;
        case Mode::adding:
            free = --m_adders == 0;
            break;
        case Mode::writing:
            m_writing = false;
            free = true;
            break;
        }
    }
    // Only the last one out can change what admits answers: of three readers, the first two wake
    // nobody.
    if (free)
        m_left.notify_all();
}

} // namespace doveraz
