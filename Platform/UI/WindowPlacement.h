#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace doveraz {

// Where a window goes on its screen. A new window opens inside the screen's
// available area (the screen less its panels), a little below and right of
// the one opened before it (back at the area's top left when that would run
// off the area), or centred when it is the first; a size that does not fit
// is reduced to fit. Frames count: the title bar too stays on screen.

// The frame rectangle of a new window that wants `wanted` and needs at least
// `minimum` (both without its frame) on a screen whose available area is
// `available`, framed by `frame`; `previous` is the frame of the window
// opened before it, if any. Cascaded, a window is made smaller (down to its
// minimum) to keep to the area at its place.
QRect newWindowFrame(const QSize &wanted, const QSize &minimum, const QMargins &frame, const QRect &available,
                     const std::optional<QRect> &previous);

// `start` moved back towards `low` until a span of `length` from it ends by
// `high`, but never before `low`.
int fittedSpan(int start, int length, int low, int high);

// The widths of a window's frame: its title bar above, its borders beside
// (none until a window manager has framed it).
QMargins windowFrameMargins(const QWidget *window);

// `frame` moved into `available` and, where it is larger, cut down to it.
QRect frameKeptInside(const QRect &frame, const QRect &available);

// Sizes and moves a top-level window that is about to show for the first
// time: wanted size, cascaded from previous (none: centred) on previous's
// screen or else the window's own.
void placeNewWindow(QWidget *window, const QSize &wanted, const QWidget *previous);

// Keeps every dialog the application shows inside its screen's available
// area: one larger than the area is reduced to fit (its minimum size too,
// where that is what does not fit), one that reaches past an edge is moved
// in. Installed once on the application; looks only at the show events of
// dialogs.
class DialogsOnScreen : public QObject
{
public:
    explicit DialogsOnScreen(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Fits a shown or showing top-level window into its screen, as DialogsOnScreen does.
void keepOnScreen(QWidget *window);

} // namespace doveraz
