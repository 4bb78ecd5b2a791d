/*
 * Hands a release job to a thread pool when the caller is on the application object's thread and
 * runs it in place otherwise; the shorter overload only supplies the global pool.
 */
#include "Platform/Foundation/ReleaseOffGuiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace doveraz {

void runOffGuiThread(std::function<void()> release)
{
    runOffGuiThread(std::move(release), *QThreadPool::globalInstance());
}

void runOffGuiThread(std::function<void()> release, QThreadPool &pool)
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        pool.start(std::move(release));
    else
        release();
}

} // namespace doveraz
