#pragma once

#include <QtGlobal>

#include <ctime>

namespace doveraz::bench {

// CPU time the calling thread has used, which the scheduling of a loaded
// machine does not inflate as it does the clock.
inline qint64 threadCpuNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double threadCpuMillis()
{
    return double(threadCpuNanos()) / 1e6;
}

} // namespace doveraz::bench
