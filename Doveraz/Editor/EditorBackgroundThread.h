#pragma once

#include <functional>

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

} // namespace doveraz
