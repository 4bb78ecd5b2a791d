#include "Platform/UI/SheetPlacement.h"

#include "Platform/UI/WindowPlacement.h"

#include <QDialog>
#include <QMainWindow>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <algorithm>

namespace doveraz {

namespace {

// The application window below any sheets that stand between it and `widget`.
QWidget *applicationWindow(QWidget *widget)
{
    QWidget *window = widget->window();
    while (qobject_cast<QDialog *>(window) && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

// Where the window's content starts, in global coordinates: below its menu bar.
int contentTop(QWidget *window)
{
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->centralWidget())
        return main->centralWidget()->mapToGlobal(QPoint(0, 0)).y();
    return window->mapToGlobal(QPoint(0, 0)).y();
}

} // namespace

void hangFromWindowTop(QWidget *sheet)
{
    if (!sheet || !sheet->parentWidget())
        return;
    QWidget *window = applicationWindow(sheet->parentWidget());
    if (window == sheet)
        return;
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    // A window manager frames the sheet only once it is mapped: until then
    // its frame is taken to be its window's.
    QMargins frame = windowFrameMargins(sheet);
    if (frame.isNull())
        frame = windowFrameMargins(window);
    const QSize outer = sheet->size().grownBy(frame);
    const int left = fittedSpan(area.center().x() - outer.width() / 2, outer.width(), area.left(), area.right() + 1);
    const int top = fittedSpan(contentTop(window), outer.height(), area.top(), area.bottom() + 1);
    sheet->setGeometry(QRect(QPoint(left + frame.left(), top + frame.top()), sheet->size()));
}

} // namespace doveraz
