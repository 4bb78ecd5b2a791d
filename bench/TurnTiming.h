#pragma once

// Timing two ways of doing one job in the same run: each round times both,
// taking turns at going first (the side that goes second finds the caches
// warm), so the ratio of their medians holds however the load of a shared
// machine changes during the run.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace doveraz::bench {

template<typename Work>
double millisecondsOf(Work &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One round: a and b each once, a first in even rounds; their times are
// appended to aTimes and bTimes.
template<typename A, typename B>
void timeInTurn(std::size_t round, A &&a, B &&b, std::vector<double> &aTimes, std::vector<double> &bTimes)
{
    if (round % 2 == 0) {
        aTimes.push_back(millisecondsOf(a));
        bTimes.push_back(millisecondsOf(b));
    } else {
        bTimes.push_back(millisecondsOf(b));
        aTimes.push_back(millisecondsOf(a));
    }
}

// Our side against a standard tool doing the same job, one round per call:
// the ratio of their medians, and the lowest and highest of the rounds' own
// ratios.
struct TimedAgainstTool
{
    std::vector<double> ours, tool, ratios;
    // Of the untimed round warmUp() ran, if it ran.
    double firstRatio = 0;

    // One round of each side before the timed ones, kept out of them. A
    // process's first run of a job first touches the memory it is given (the
    // allocator maps fresh pages), where a tool that runs as a process of its
    // own starts that way every round: after the warm-up both sides are timed
    // as they run from then on, and the first round's ratio is reported apart.
    template<typename Ours, typename Tool>
    void warmUp(Ours &&oursWork, Tool &&toolWork)
    {
        const double oursFirst = millisecondsOf(oursWork);
        firstRatio = oursFirst / millisecondsOf(toolWork);
    }

    // Times both in turn; returns our side's time of this round.
    template<typename Ours, typename Tool>
    double round(Ours &&oursWork, Tool &&toolWork)
    {
        timeInTurn(ours.size(), oursWork, toolWork, ours, tool);
        ratios.push_back(ours.back() / tool.back());
        return ours.back();
    }
    double ratio() const { return median(ours) / median(tool); }
    double lowestRatio() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
    double highestRatio() const { return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()); }
};

} // namespace doveraz::bench
