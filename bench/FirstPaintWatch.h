#pragma once

#include "bench/StallMeter.h"
#include "bench/ThreadClock.h"
#include "support/EventCounter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>

namespace doveraz::bench {

// Watches one load or open as the user sees it, from the watch's making: the
// wall time to the first paint that shows what it brought (counts() says
// which paints do), the GUI thread's turns (meter()), and the wall and GUI
// CPU time until it has settled.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch()
    {
        qApp->installEventFilter(this);
        m_clock.start();
        m_cpuAtStart = threadCpuNanos();
    }
    ~FirstPaintWatch() override { qApp->removeEventFilter(this); }

    // Runs the event loop until a counted paint has come and settled() holds,
    // for 10 s at most.
    void runUntilSettled(const std::function<bool()> &settled)
    {
        QElapsedTimer limit;
        limit.start();
        while ((m_firstPaint < 0 || !settled()) && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_settled = m_clock.nsecsElapsed() / 1e6;
        m_guiCpu = (threadCpuNanos() - m_cpuAtStart) / 1e6;
    }
    // -1 until a counted paint.
    double firstPaintMillis() const { return m_firstPaint; }
    double settledMillis() const { return m_settled; }
    double guiCpuMillis() const { return m_guiCpu; }
    const StallMeter &meter() const { return m_meter; }
    StallMeter &meter() { return m_meter; }

protected:
    // Whether a paint of this object shows what is watched.
    virtual bool counts(QObject *painted) const = 0;

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (m_firstPaint < 0 && event->type() == QEvent::Paint && counts(object))
            m_firstPaint = m_clock.nsecsElapsed() / 1e6;
        return false;
    }

private:
    StallMeter m_meter;
    QElapsedTimer m_clock;
    qint64 m_cpuAtStart = 0;
    double m_firstPaint = -1;
    double m_settled = 0;
    double m_guiCpu = 0;
};

// Shows widget and runs the event loop until it has painted its first frame,
// waiting for events in between rather than spinning (the GUI thread's CPU
// time until the frame is what some rows report).
inline void showUntilPainted(QWidget &widget)
{
    test::EventCounter firstFrame({QEvent::Paint}, {&widget});
    widget.show();
    while (firstFrame.count() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    widget.removeEventFilter(&firstFrame);
}

} // namespace doveraz::bench
