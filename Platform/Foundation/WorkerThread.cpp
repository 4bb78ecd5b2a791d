#include "Platform/Foundation/WorkerThread.h"

#include <QThread>

namespace doveraz::detail {

void startWorkerThread(std::function<void(std::function<void()> quit)> start)
{
    auto *thread = new QThread;
    auto *context = new QObject;
    context->moveToThread(thread);
    QObject::connect(thread, &QThread::started, context, [thread, start = std::move(start)] {
        start([thread] { thread->quit(); });
    });
    // Deferred deletions of the thread's objects run once its loop has ended.
    QObject::connect(thread, &QThread::finished, context, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace doveraz::detail
