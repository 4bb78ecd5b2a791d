#include "Platform/Foundation/ReleaseOffGuiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace doveraz {

void runOffGuiThread(std::function<void()> release)
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        QThreadPool::globalInstance()->start(std::move(release));
    else
        release();
}

} // namespace doveraz
