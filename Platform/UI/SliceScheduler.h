#pragma once

#include <QObject>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

namespace doveraz {

// The turns of the event loop that slices of long GUI work run in, shared by
// every queue of such work: one slice per turn, whoever posted it, in order
// of posting, so two queues' slices never share a turn and each keeps the
// turn its budget was made for. A slice posted from a slice waits behind
// those posted before it. A zero-interval timer: a call posted instead
// would run in the very turn that posted it, as Qt runs the calls posted in
// a turn before that turn's timers. GUI thread only.
class SliceScheduler : public QObject
{
public:
    // The application's.
    static SliceScheduler &shared();

    // Runs slice in a later turn of its own, unless owner is gone by then
    // (a slice whose owner is gone takes no turn).
    void post(QObject *owner, std::function<void()> slice);
    // As post(), unless a slice of owner's posted this way waits already:
    // posted (owner's) holds from the post until that slice begins.
    void postOnce(QObject *owner, bool &posted, std::function<void()> slice);
    // The slices posted and not yet run or dropped.
    int pendingCount() const { return int(m_slices.size()); }
    // The slices run so far, one per turn.
    quint64 ranCount() const { return m_ranCount; }
    // While a slice runs: what its turn spent before it, since the slice
    // before it ended (that one's layout and paint, input), when this one
    // was already waiting then; else nothing. A slice on a budget counts it
    // in, so the turn, not only the slice, keeps to the budget.
    std::chrono::nanoseconds spentBeforeSlice() const { return m_spentBefore; }

private:
    explicit SliceScheduler(QObject *parent);
    void runNext();

    struct Slice
    {
        QPointer<QObject> owner;
        std::function<void()> run;
    };
    std::deque<Slice> m_slices;
    QTimer m_timer;
    quint64 m_ranCount = 0;
    bool m_running = false;
    QElapsedTimer m_sinceSlice;   // since the last slice ended, while another waits
    std::chrono::nanoseconds m_spentBefore{0};
};

} // namespace doveraz
