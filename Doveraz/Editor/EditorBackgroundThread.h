#pragma once

#include "Platform/Foundation/ReleaseOffGuiThread.h"

#include <functional>
#include <utility>

namespace doveraz {

// One thread of the editor's own for work nobody waits for: freeing a large
// text's tree and compiling the highlighting's queries ahead of need. Not
// the global pool: the raster paint engine splits a window's fills over that
// pool and waits for them, so a job of a fraction of a second there holds
// up the next paint. Jobs run one after another, in the order given.
void runInEditorBackground(std::function<void()> job);

// The job runs in the background when asked on the application's thread;
// on any other thread, or with no application object, here and now.
void runOffGuiThreadInEditorBackground(std::function<void()> job);

// Frees the value (a large text's bytes, its line starts, its styles) in the
// background, as runOffGuiThreadInEditorBackground says: freeing megabytes
// gives their pages back to the system, a millisecond or more on the GUI
// thread. The caller hands over its hold.
template<typename T>
void releaseInEditorBackground(T value)
{
    runOffGuiThreadInEditorBackground(releaseJob(std::move(value)));
}

} // namespace doveraz
