#pragma once

// The process's peak resident memory, for tests that bound what hostile
// input may cost.

#include <sys/resource.h>

namespace doveraz::test {

inline double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// AddressSanitizer keeps freed memory in quarantine, so the peak says
// nothing about what the code holds there: bounds are checked only without it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool peakMemoryTellsWhatIsHeld = false;
#else
inline constexpr bool peakMemoryTellsWhatIsHeld = true;
#endif

} // namespace doveraz::test
