/*
 * Tallies work in one process-wide array of atomics, which add() and of() both index by enumerator
 * through countOf().
 */
#include "Doveraz/App/WorkCounts.h"

#include <array>
#include <atomic>

namespace doveraz::workCounts {

namespace {

// One slot per CountedWork value, so the size must grow with the enum.
std::array<std::atomic<quint64>, 5> counts{};

std::atomic<quint64> &countOf(CountedWork work)
{
    return counts[std::size_t(work)];
}

} // namespace

void add(CountedWork work)
{
    countOf(work).fetch_add(1, std::memory_order_relaxed);
}

quint64 of(CountedWork work)
{
    return countOf(work).load(std::memory_order_relaxed);
}

} // namespace doveraz::workCounts
