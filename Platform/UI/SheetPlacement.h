#pragma once

class QWidget;

namespace doveraz {

// Moves a window-modal sheet to hang from the top of its window's content
// (below the menu bar), centred across it, and pulls it up and in where it
// would reach past the window's bottom or sides. A sheet opened from another
// sheet hangs from the same application window. Call it when the sheet is
// about to show, once its size is known.
void hangFromWindowTop(QWidget *sheet);

} // namespace doveraz
