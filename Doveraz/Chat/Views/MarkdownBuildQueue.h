#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <functional>

class QWidget;

namespace doveraz {

// The markdown builds of one window's texts, waiting for later turns of the
// event loop: they run in order of asking, a slice's worth per turn (one
// build always runs, however long it takes), so many new texts at once (a
// long transcript opening) never hold the window. The slices take turns of
// their own with every other slice queue's (SliceScheduler), so they never
// add to another queue's slice in one turn. A rendered text lays out
// and paints its row after the builds of its turn, in the next turn: a slice
// begins with the window's pending layout and paint, and pays them, and
// what its turn did before it, out of its time, so a turn's builds and what they cause stay within one slice
// (one build still always runs); the first slice of a window not yet on
// screen waits one turn, which its first frame has to itself. Those asked for inside a
// BackgroundBuilds scope wait behind all others. Each window has its own, so
// one window's builds never spend another's slice. The window owns it and
// hands it down through the view environment. GUI thread only.
class MarkdownBuildQueue : public QObject
{
    Q_OBJECT

public:
    // Nanoseconds on a steady clock.
    using Clock = std::function<qint64()>;
    // How long the builds of one turn may run before the rest wait for the next.
    static constexpr std::chrono::milliseconds defaultSlice{4};

    // Without a clock, the monotonic one.
    explicit MarkdownBuildQueue(QObject *parent = nullptr, std::chrono::nanoseconds slice = defaultSlice,
                                Clock clock = {});

    // A queue owned by window, handed down to every widget under it.
    static MarkdownBuildQueue *provide(QWidget *window, std::chrono::nanoseconds slice = defaultSlice, Clock clock = {});
    // The queue handed down to widget; where none was, its window gets one of its own.
    static MarkdownBuildQueue &of(QWidget *widget);

    // Runs build on a later turn unless owner is gone by then.
    void enqueue(QObject *owner, std::function<void()> build);
    // The builds asked for and not yet run.
    int pendingCount() const { return int(m_first.size() + m_background.size()); }
    // The builds this queue has run.
    int builtCount() const { return m_builtCount; }

    // While one lives, new builds queue behind every build asked for outside
    // such a scope (rows built ahead of being scrolled to).
    class BackgroundBuilds
    {
    public:
        explicit BackgroundBuilds(MarkdownBuildQueue &queue);
        ~BackgroundBuilds();
        BackgroundBuilds(const BackgroundBuilds &) = delete;
        BackgroundBuilds &operator=(const BackgroundBuilds &) = delete;

    private:
        MarkdownBuildQueue &m_queue;
    };

private:
    struct Build
    {
        QPointer<QObject> owner;
        std::function<void()> run;
    };

    void postSlice();
    void runSlice();
    bool waitForFirstFrame();
    void layOutAndPaintWindow();

    const std::chrono::nanoseconds m_slice;
    const Clock m_clock;
    std::deque<Build> m_first;
    std::deque<Build> m_background;
    int m_backgroundScopes = 0;
    int m_builtCount = 0;
    bool m_slicePosted = false;
    bool m_waitedForFirstFrame = false;
};

} // namespace doveraz
