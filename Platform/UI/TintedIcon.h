#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace doveraz {

// The pixmap painted in one colour, its shape kept (a null one stays null).
QPixmap tintedPixmap(QPixmap pixmap, const QColor &colour);

// The icon painted in one colour (its shape kept), at 16 and 32 pixels.
QIcon tintedIcon(const QIcon &icon, const QColor &colour);

} // namespace doveraz
