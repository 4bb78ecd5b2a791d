#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"

#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace doveraz {

namespace {

constexpr const char *buildQueueKey = "markdownBuildQueue";

qint64 monotonicNanoseconds()
{
    // Since an arbitrary start; only differences count.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

MarkdownBuildQueue::MarkdownBuildQueue(QObject *parent, std::chrono::nanoseconds slice, Clock clock)
    : QObject(parent)
    , m_slice(slice)
    , m_clock(clock ? std::move(clock) : Clock(&monotonicNanoseconds))
{
}

MarkdownBuildQueue *MarkdownBuildQueue::provide(QWidget *window, std::chrono::nanoseconds slice, Clock clock)
{
    auto *queue = new MarkdownBuildQueue(window, slice, std::move(clock));
    ViewEnvironment::setValue(window, buildQueueKey, queue);
    return queue;
}

MarkdownBuildQueue &MarkdownBuildQueue::of(QWidget *widget)
{
    if (auto *queue = ViewEnvironment::value<MarkdownBuildQueue>(widget, buildQueueKey))
        return *queue;
    return *provide(widget->window());
}

void MarkdownBuildQueue::enqueue(QObject *owner, std::function<void()> build)
{
    (m_backgroundScopes > 0 ? m_background : m_first).push_back({owner, std::move(build)});
    postSlice();
}

void MarkdownBuildQueue::postSlice()
{
    // A turn of its own, after the slices other queues asked for before.
    SliceScheduler::shared().postOnce(this, m_slicePosted, [this] { runSlice(); });
}

void MarkdownBuildQueue::runSlice()
{
    if (waitForFirstFrame()) {
        postSlice();
        return;
    }
    // What this turn did before the slice (laying out and painting what the
    // slice before rendered, mostly) comes off it.
    const qint64 start = m_clock() - SliceScheduler::shared().spentBeforeSlice().count();
    layOutAndPaintWindow();
    while (!m_first.empty() || !m_background.empty()) {
        auto &from = m_first.empty() ? m_background : m_first;
        const Build build = std::move(from.front());
        from.pop_front();
        if (!build.owner)
            continue; // gone before its turn came
        ++m_builtCount;
        build.run();
        if (m_clock() - start >= m_slice.count())
            break;
    }
    if (!m_first.empty() || !m_background.empty())
        postSlice();
}

bool MarkdownBuildQueue::waitForFirstFrame()
{
    // A window just shown lays itself out and paints its first frame in the
    // turn the first slice was asked for: that slice waits a turn, once.
    if (m_waitedForFirstFrame)
        return false;
    m_waitedForFirstFrame = true;
    auto *window = qobject_cast<QWidget *>(parent());
    return window && window->isVisible() && window->windowHandle() && !window->windowHandle()->isExposed();
}

void MarkdownBuildQueue::layOutAndPaintWindow()
{
    auto *window = qobject_cast<QWidget *>(parent());
    if (!window || !window->isVisible())
        return;
    // Pending since the last slice: the texts it rendered lay out their rows
    // and paint. Both would run in this turn anyway, after the builds; done
    // first, they are paid out of this slice.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
}

MarkdownBuildQueue::BackgroundBuilds::BackgroundBuilds(MarkdownBuildQueue &queue)
    : m_queue(queue)
{
    ++m_queue.m_backgroundScopes;
}

MarkdownBuildQueue::BackgroundBuilds::~BackgroundBuilds()
{
    --m_queue.m_backgroundScopes;
}

} // namespace doveraz
