#pragma once

#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <functional>

namespace doveraz {

// The markdown builds waiting in the queues of every window.
inline int pendingMarkdownBuilds()
{
    int pending = 0;
    for (const QWidget *widget : QApplication::allWidgets()) {
        const auto queues = widget->findChildren<MarkdownBuildQueue *>(Qt::FindDirectChildrenOnly);
        for (const MarkdownBuildQueue *queue : queues)
            pending += queue->pendingCount();
    }
    return pending;
}

// Runs the event loop, a turn at a time, until done.
inline void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents();
}

// Lets the views' queued builds run, a turn's slice at a time.
inline void runBuilds()
{
    runUntil([] { return pendingMarkdownBuilds() == 0; });
}

} // namespace doveraz
