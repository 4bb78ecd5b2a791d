#include "Doveraz/Editor/EditorBackgroundThread.h"

#include "Platform/Foundation/ReleaseOffGuiThread.h"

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
    runOffGuiThread(std::move(job), editorBackground());
}

} // namespace doveraz
