#include "Platform/UI/WindowPlacement.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace doveraz {

namespace {

// How far each new window sits below and right of the one before it: enough
// to show the earlier one's title bar.
constexpr int cascadeStep = 28;
// What a window manager adds around a window (title bar, borders), allowed
// for while a window is not yet framed and no framed window tells.
const QMargins frameAllowance(8, 40, 8, 8);

// A window's frame widths: its own once it is mapped (and so framed), else
// those of another mapped window, else the allowance.
QMargins knownFrame(const QWidget *window, const QWidget *framed)
{
    for (const QWidget *candidate : {window, framed}) {
        if (candidate && candidate->testAttribute(Qt::WA_Mapped))
            return windowFrameMargins(candidate);
    }
    return frameAllowance;
}

QRect availableArea(const QWidget *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize framedSize(const QSize &size, const QMargins &frame)
{
    return size.grownBy(frame);
}

} // namespace

int fittedSpan(int start, int length, int low, int high)
{
    return std::max(low, std::min(start, high - length));
}

QMargins windowFrameMargins(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

QRect frameKeptInside(const QRect &frame, const QRect &available)
{
    const QSize size = frame.size().boundedTo(available.size());
    const int left = fittedSpan(frame.left(), size.width(), available.left(), available.right() + 1);
    const int top = fittedSpan(frame.top(), size.height(), available.top(), available.bottom() + 1);
    return {QPoint(left, top), size};
}

QRect newWindowFrame(const QSize &wanted, const QSize &minimum, const QMargins &frame, const QRect &available,
                     const std::optional<QRect> &previous)
{
    const QSize outer = framedSize(wanted, frame).boundedTo(available.size());
    if (previous) {
        const QPoint next = previous->topLeft() + QPoint(cascadeStep, cascadeStep);
        // What is left of the area from there; the window gives up some of
        // its size for it, down to its minimum, so that even a window as
        // large as the screen shows the one before it.
        const QSize room(available.right() + 1 - next.x(), available.bottom() + 1 - next.y());
        const QSize smaller = outer.boundedTo(room);
        if (available.contains(next) && smaller.expandedTo(framedSize(minimum, frame)) == smaller)
            return {next, smaller};
        // The cascade starts again at the area's top left.
        return {available.topLeft(), outer};
    }
    const QPoint centred = available.topLeft()
        + QPoint((available.width() - outer.width()) / 2, (available.height() - outer.height()) / 2);
    return {centred, outer};
}

void placeNewWindow(QWidget *window, const QSize &wanted, const QWidget *previous)
{
    const QMargins frame = knownFrame(window, previous);
    const QRect available = availableArea(previous ? previous : window);
    std::optional<QRect> after;
    if (previous && previous->isVisible())
        after = previous->frameGeometry();
    const QRect outer = newWindowFrame(wanted, window->minimumSizeHint().expandedTo(window->minimumSize()), frame,
                                       available, after);
    const QSize inner = outer.marginsRemoved(frame).size();
    // A minimum larger than the screen is what would push the window off it.
    window->setMinimumSize(window->minimumSize().boundedTo(inner));
    window->resize(inner);
    // A top-level window's position is its frame's.
    window->move(outer.topLeft());
}

void keepOnScreen(QWidget *window)
{
    const QRect available = availableArea(window);
    if (available.isEmpty())
        return;
    const QMargins frame = knownFrame(window, window->parentWidget() ? window->parentWidget()->window() : nullptr);
    const QRect outer(window->pos(), framedSize(window->size(), frame));
    const QRect inside = frameKeptInside(outer, available);
    if (inside == outer)
        return;
    const QSize inner = inside.marginsRemoved(frame).size();
    if (inner != window->size()) {
        window->setMinimumSize(window->minimumSize().boundedTo(inner));
        window->resize(inner);
    }
    window->move(inside.topLeft());
}

DialogsOnScreen::DialogsOnScreen(QObject *parent)
    : QObject(parent)
{
}

bool DialogsOnScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Sent before the window is mapped, after the dialog has placed itself over its parent.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && qobject_cast<QDialog *>(widget))
            keepOnScreen(widget);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace doveraz
