/*
 * Runs two callbacks around a thread's event loop, skipping the loop and the second when the first
 * returns false.
 */
#include "Platform/Foundation/LoopThread.h"

namespace doveraz {

LoopThread::LoopThread(std::function<bool()> beforeLoop, std::function<void()> afterLoop)
    : m_beforeLoop(std::move(beforeLoop)), m_afterLoop(std::move(afterLoop))
{
}

void LoopThread::run()
{
    if (!m_beforeLoop())
        return;
    exec();
    m_afterLoop();
}

} // namespace doveraz
