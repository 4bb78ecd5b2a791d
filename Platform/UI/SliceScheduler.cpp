#include "Platform/UI/SliceScheduler.h"

#include <QCoreApplication>

#include <utility>

namespace doveraz {

SliceScheduler &SliceScheduler::shared()
{
    // Gone with the application; a later one gets its own.
    static QPointer<SliceScheduler> scheduler;
    if (!scheduler)
        scheduler = new SliceScheduler(QCoreApplication::instance());
    return *scheduler;
}

SliceScheduler::SliceScheduler(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &SliceScheduler::runNext);
}

void SliceScheduler::post(QObject *owner, std::function<void()> slice)
{
    m_slices.push_back({owner, std::move(slice)});
    // One posted by a slice waits for the timer started after it.
    if (!m_running && !m_timer.isActive())
        m_timer.start();
}

void SliceScheduler::postOnce(QObject *owner, bool &posted, std::function<void()> slice)
{
    if (std::exchange(posted, true))
        return;
    // Run only while owner lives, and so posted with it.
    post(owner, [&posted, slice = std::move(slice)] {
        posted = false;
        slice();
    });
}

void SliceScheduler::runNext()
{
    while (!m_slices.empty()) {
        const Slice slice = std::move(m_slices.front());
        m_slices.pop_front();
        if (!slice.owner)
            continue;
        ++m_ranCount;
        m_spentBefore = std::chrono::nanoseconds(m_sinceSlice.isValid() ? m_sinceSlice.nsecsElapsed() : 0);
        m_running = true;
        slice.run();
        m_running = false;
        m_sinceSlice.start();
        break;
    }
    // What a later turn spends before its slice counts only while one waits.
    if (m_slices.empty()) {
        m_sinceSlice.invalidate();
        return;
    }
    // Started after the slice, not by what it posted: due at its end, the
    // next slice comes after every timer that came due while it ran, and
    // after what it posted (the layout and paint of what it built).
    m_timer.start();
}

} // namespace doveraz
