#include "Doveraz/Editor/ParseDeadlines.h"

#include <pthread.h>

#include <algorithm>

namespace doveraz {

ParseDeadlines::~ParseDeadlines()
{
    shutdown();
}

quint64 ParseDeadlines::arm(std::chrono::microseconds limit, std::atomic<std::size_t> *flag)
{
    const auto now = std::chrono::steady_clock::now();
    Armed armed{now + limit, now + wallTimeFactor * limit, {}, false, limit, {}, flag};
    armed.hasThreadClock = pthread_getcpuclockid(pthread_self(), &armed.threadClock) == 0;
    armed.workedBefore = worked(armed);
    const std::lock_guard lock(m_mutex);
    if (m_stopping) {
        flag->store(1);
        return 0;
    }
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
        ++s_runningWatchdogs;
    }
    const quint64 id = ++m_lastId;
    m_armed.emplace(id, armed);
    m_wake.notify_all();
    return id;
}

void ParseDeadlines::disarm(quint64 id)
{
    const std::lock_guard lock(m_mutex);
    m_armed.erase(id);
}

void ParseDeadlines::shutdown()
{
    std::thread watchdog;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto &[id, armed] : m_armed)
            armed.flag->store(1);
        m_armed.clear();
        watchdog = std::move(m_thread);
    }
    m_wake.notify_all();
    if (watchdog.joinable()) {
        watchdog.join();
        --s_runningWatchdogs;
    }
}

// The time the parsing thread has worked; without its clock, the time passed.
std::chrono::nanoseconds ParseDeadlines::worked(const Armed &armed)
{
    timespec spent{};
    if (armed.hasThreadClock && clock_gettime(armed.threadClock, &spent) == 0)
        return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
    return std::chrono::steady_clock::now().time_since_epoch();
}

void ParseDeadlines::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_armed.empty()) {
            m_wake.wait(lock);
            continue;
        }
        auto first = m_armed.begin();
        for (auto it = m_armed.begin(); it != m_armed.end(); ++it) {
            if (it->second.checkAt < first->second.checkAt)
                first = it;
        }
        Armed &armed = first->second;
        const auto now = std::chrono::steady_clock::now();
        if (now >= armed.checkAt) {
            // The entry is there, so its thread is still parsing (or
            // waiting for this lock to disarm): its clock is valid.
            const std::chrono::nanoseconds left = armed.limit - (worked(armed) - armed.workedBefore);
            if (left <= std::chrono::nanoseconds::zero() || now >= armed.wallDeadline) {
                armed.flag->store(1);
                m_armed.erase(first);
            } else {
                armed.checkAt = std::min(armed.wallDeadline,
                                         now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
            }
        } else {
            // A copy: the parse may end and take its entry away while this
            // thread waits, and the wait reads the time again on waking.
            const std::chrono::steady_clock::time_point checkAt = armed.checkAt;
            m_wake.wait_until(lock, checkAt);
        }
    }
}

} // namespace doveraz
