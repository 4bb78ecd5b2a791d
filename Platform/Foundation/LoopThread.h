#pragma once

#include <QThread>

#include <functional>

namespace doveraz {

// A thread with an event loop and work of its own before and after it: what
// the thread owns is made before its loop runs and let go after it ended, on
// the thread itself. quit() ends it whether or not the loop has started yet,
// and needs no event delivered: once the application object is gone (an
// owner kept in a static, destroyed after main() returned), Qt delivers no
// event to a thread any more, and a last job queued to it would never run.
class LoopThread final : public QThread
{
public:
    // beforeLoop returns whether the loop runs (and then afterLoop).
    explicit LoopThread(std::function<bool()> beforeLoop, std::function<void()> afterLoop);

protected:
    void run() override;

private:
    std::function<bool()> m_beforeLoop;
    std::function<void()> m_afterLoop;
};

} // namespace doveraz
