#pragma once

#include <QFuture>

namespace doveraz {

// Loads the process's font database on a worker: fontconfig's configuration
// and font list and Qt's families built from them, which the first text any
// window lays out would otherwise load on the GUI thread (most of that
// window's first turn). Both are process-wide and behind Qt's font database
// lock, so a window that needs a font while the worker loads waits for it
// rather than loading them a second time. What each thread keeps of its own
// (font engines, FreeType faces, shaping) still loads where text is first
// laid out. Call once, after the application object is made, which waits
// for the load at its end as for every job of the global thread pool.
QFuture<void> loadFontDatabaseOnWorker();

} // namespace doveraz
