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
// ratios (a cold first round shows there).
struct TimedAgainstTool
{
    std::vector<double> ours, tool, ratios;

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
