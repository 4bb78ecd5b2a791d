#pragma once

#include <functional>

namespace doveraz {

// A repeating timer of a SceneClock, independent of any scene's speed. It
// fires until it is invalidated; the clock drops it then.
class SceneTimer
{
public:
    SceneTimer(double interval, double firstFire, std::function<void()> block)
        : m_interval(interval)
        , m_nextFire(firstFire)
        , m_block(std::move(block))
    {
    }

    void invalidate() { m_valid = false; }
    bool isValid() const { return m_valid; }
    double interval() const { return m_interval; }

    // Its clock calls this each step with its time (and its rounding
    // tolerance): when the timer is valid and due by then, its next time is
    // set and its block runs. Returns whether it fired.
    bool fireIfDueBy(double time)
    {
        if (!m_valid || m_nextFire > time)
            return false;
        m_nextFire += m_interval;
        if (m_block)
            m_block();
        return true;
    }

private:
    double m_interval;
    double m_nextFire;
    std::function<void()> m_block;
    bool m_valid = true;
};

} // namespace doveraz
