#include "Platform/Scene/SceneClock.h"

#include <algorithm>
#include <cmath>

namespace doveraz {

namespace {
// Step counts turned into seconds are not exact: 120 steps may read as
// 1.9999999 s. A timer is due within this much of its time.
constexpr double dueTolerance = 1e-9;
} // namespace

std::shared_ptr<SceneTimer> SceneClock::scheduleRepeating(double interval, std::function<void()> block)
{
    // A timer faster than the clock fires once a step at most.
    const double safeInterval = std::max(interval, stepDuration);
    auto timer = std::make_shared<SceneTimer>(safeInterval, time() + safeInterval, std::move(block));
    m_timers.push_back(timer);
    return timer;
}

void SceneClock::step()
{
    ++m_steps;
    // The scene steps first: what a timer adds now starts moving in the
    // next step, where it was put.
    if (m_onStep)
        m_onStep(stepDuration);
    const double now = time();
    // A copy: a timer's block may schedule or invalidate timers.
    const auto timers = m_timers;
    for (const auto &timer : timers)
        timer->fireIfDueBy(now + dueTolerance);
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [](const auto &timer) { return !timer->isValid(); }),
                   m_timers.end());
}

void SceneClock::advance(double seconds)
{
    const auto count = qint64(std::llround(seconds * stepsPerSecond));
    for (qint64 i = 0; i < count; ++i)
        step();
}

} // namespace doveraz
