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

private:
    friend class SceneClock;
    double m_interval;
    double m_nextFire;
    std::function<void()> m_block;
    bool m_valid = true;
};

} // namespace doveraz
