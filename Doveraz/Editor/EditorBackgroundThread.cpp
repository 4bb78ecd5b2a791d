#include "Doveraz/Editor/EditorBackgroundThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace doveraz {

namespace {

QThreadPool &editorBackground()
{
    // Gone at exit, after its jobs: its destructor waits for them.
    static QThreadPool pool;
    static const bool oneThread = (pool.setMaxThreadCount(1), true);
    Q_UNUSED(oneThread);
    return pool;
}

} // namespace

void runInEditorBackground(std::function<void()> job)
{
    editorBackground().start(std::move(job));
}

void runOffGuiThreadInEditorBackground(std::function<void()> job)
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        runInEditorBackground(std::move(job));
    else
        job();
}

} // namespace doveraz
