#pragma once

#include "Platform/Persistence/ModelContext.h"

#include <QSemaphore>

#include <atomic>
#include <memory>

namespace doveraz::test {

// Holds the store's link reads at their first link, whichever thread reads
// it (later links, and other threads, read on), until let go or for five
// seconds at most: how a test closes a window while its read is held inside
// the link read. The hook is set while the hold lives.
class LinkReadHold
{
public:
    LinkReadHold()
        : m_state(std::make_shared<State>())
    {
        ModelContext::setLinkReadHookForTesting([state = m_state] {
            if (state->linksRead++ > 0)
                return;
            state->entered.release();
            // A close that waits for the read never lets it go: the hold ends here.
            state->heldUntilTimeout = !state->letGo.tryAcquire(1, 5000);
        });
    }
    ~LinkReadHold() { ModelContext::setLinkReadHookForTesting({}); }
    LinkReadHold(const LinkReadHold &) = delete;
    LinkReadHold &operator=(const LinkReadHold &) = delete;

    // Whether a read reached its first link within five seconds.
    bool waitUntilHeld() { return m_state->entered.tryAcquire(1, 5000); }
    void letGo() { m_state->letGo.release(); }
    // Whether the hold ended by its time running out, not by letGo().
    bool heldUntilTimeout() const { return m_state->heldUntilTimeout; }
    // The links read so far, the held one included.
    int linksRead() const { return m_state->linksRead; }

private:
    struct State
    {
        QSemaphore entered;
        QSemaphore letGo;
        std::atomic<bool> heldUntilTimeout = false;
        std::atomic<int> linksRead = 0;
    };
    std::shared_ptr<State> m_state;
};

} // namespace doveraz::test
