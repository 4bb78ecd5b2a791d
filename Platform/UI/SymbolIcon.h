#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace doveraz {

// The icon for a symbol name of the platform the views were designed on
// ("doc.text", "arrow.clockwise" …): the matching freedesktop icon-theme icon
// when the desktop has one, else a standard icon of the Qt style.
QIcon symbolIcon(const QString &symbolName);

// The icon painted in one colour (its shape kept), at 16 and 32 pixels.
QIcon tintedIcon(const QIcon &icon, const QColor &colour);

} // namespace doveraz
