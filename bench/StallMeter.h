#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "bench/ThreadClock.h"

#include <algorithm>
#include <utility>

namespace doveraz::bench {

// The longest time the event loop went without turning while the meter lived,
// by a 1 ms ticker on the current thread. On a loaded machine a gap also holds
// time the thread waited for a core; longestCpuMillis() is the most CPU time
// the thread itself used between two turns, which scheduling does not inflate.
class StallMeter
{
public:
    StallMeter()
    {
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { closeGap(); });
        m_ticker.start();
        m_sinceTick.start();
        m_cpuAtTick = threadCpuNanos();
    }
    // Ends the measure with the gap since the last tick, which the ticker
    // alone would never count: the work's last turn.
    void stop()
    {
        if (!m_ticker.isActive())
            return;
        m_ticker.stop();
        closeGap();
    }
    // Its ticks are the meter's own events, not the work's.
    bool isTicker(const QObject *object) const { return object == &m_ticker; }
    // Until stop(), the gap still open counts as well: read right after the
    // work, it is the work's last turn, which no tick has closed.
    double longestMillis() const
    {
        const qint64 open = m_ticker.isActive() ? m_sinceTick.nsecsElapsed() : 0;
        return std::max(m_longest, open) / 1e6;
    }
    double longestCpuMillis() const
    {
        const qint64 open = m_ticker.isActive() ? threadCpuNanos() - m_cpuAtTick : 0;
        return std::max(m_longestCpu, open) / 1e6;
    }
    // The turn under way is one of those that count for longestMarkedCpuMillis().
    void markTurn() { m_marked = true; }
    // The most CPU time of a marked turn, the open one included as above.
    double longestMarkedCpuMillis() const
    {
        const qint64 open = m_marked && m_ticker.isActive() ? threadCpuNanos() - m_cpuAtTick : 0;
        return std::max(m_longestMarkedCpu, open) / 1e6;
    }

private:
    void closeGap()
    {
        const qint64 cpu = threadCpuNanos();
        m_longest = std::max(m_longest, m_sinceTick.nsecsElapsed());
        m_longestCpu = std::max(m_longestCpu, cpu - m_cpuAtTick);
        if (std::exchange(m_marked, false))
            m_longestMarkedCpu = std::max(m_longestMarkedCpu, cpu - m_cpuAtTick);
        m_sinceTick.restart();
        m_cpuAtTick = cpu;
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
    qint64 m_cpuAtTick = 0;
    qint64 m_longestCpu = 0;
    qint64 m_longestMarkedCpu = 0;
    bool m_marked = false;
};

} // namespace doveraz::bench
