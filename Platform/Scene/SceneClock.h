#pragma once

#include "Platform/Scene/SceneTimer.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace doveraz {

// Fixed-step time of a view: 60 steps a second, counted in whole steps so that
// timers fire on the step they are due however long the game runs. A view's
// QTimer drives it in real time; tests step it by hand.
class SceneClock
{
public:
    static constexpr int stepsPerSecond = 60;
    static constexpr double stepDuration = 1.0 / stepsPerSecond;

    // Seconds since the clock started.
    double time() const { return double(m_steps) / stepsPerSecond; }
    qint64 steps() const { return m_steps; }

    // A timer that first fires interval seconds from now, then every interval.
    std::shared_ptr<SceneTimer> scheduleRepeating(double interval, std::function<void()> block);

    // Called on each step, before the due timers fire.
    void setStepHandler(std::function<void(double dt)> handler) { m_onStep = std::move(handler); }

    void step();
    void advance(double seconds);

private:
    qint64 m_steps = 0;
    std::vector<std::shared_ptr<SceneTimer>> m_timers;
    std::function<void(double)> m_onStep;
};

} // namespace doveraz
