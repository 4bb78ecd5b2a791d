#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace doveraz {

// Ends parses that run past their time. tree-sitter 0.20's own time limit
// adds the limit's microseconds to the clock's nanoseconds without carrying
// into the seconds, so a limit under a second ends at the next full second
// instead: the parser's cancellation flag, set from one watchdog thread at
// the deadline, is exact.
//
// The limit counts the time the parsing thread has worked, so that a loaded
// machine does not make a text that parses give up (the file would stay
// plain); a parse also gives up once four times its limit has passed.
//
// Its owner parses through it and ends it with shutdown() (or by going away)
// before the threads that parse stop: every parse still armed then gives up,
// and so does one armed later, so nothing waits on a parse without a limit.
// The watchdog thread starts at the first arm().
class ParseDeadlines
{
public:
    static constexpr int wallTimeFactor = 4;

    ParseDeadlines() = default;
    ~ParseDeadlines();
    ParseDeadlines(const ParseDeadlines &) = delete;
    ParseDeadlines &operator=(const ParseDeadlines &) = delete;

    // Called on the thread that parses, before the parse; flag is the
    // parser's cancellation flag. Returns what disarm() takes.
    quint64 arm(std::chrono::microseconds limit, std::atomic<std::size_t> *flag);
    // After the parse, on the same thread.
    void disarm(quint64 id);

    // Gives up every armed parse and stops the watchdog; later parses give
    // up at once. Thread-safe; the second call does nothing.
    void shutdown();

    // Watchdog threads of the process started and not yet ended (joined).
    // Every owner ends its own, so with no owner left this is what outlived
    // its owner.
    static int runningWatchdogs() { return s_runningWatchdogs.load(); }

private:
    struct Armed
    {
        std::chrono::steady_clock::time_point checkAt; // when the work done is looked at next
        std::chrono::steady_clock::time_point wallDeadline;
        clockid_t threadClock;
        bool hasThreadClock;
        std::chrono::nanoseconds limit;
        std::chrono::nanoseconds workedBefore; // by the thread before the parse
        std::atomic<std::size_t> *flag;
    };

    static std::chrono::nanoseconds worked(const Armed &armed);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<quint64, Armed> m_armed;
    quint64 m_lastId = 0;
    bool m_stopping = false;
    std::thread m_thread;

    static inline std::atomic<int> s_runningWatchdogs = 0;
};

} // namespace doveraz
