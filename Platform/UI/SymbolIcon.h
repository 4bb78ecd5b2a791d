#pragma once

#include <QIcon>
#include <QString>

namespace doveraz {

// The icon for a symbol name of the platform the views were designed on
// ("doc.text", "arrow.clockwise" …): the matching freedesktop icon-theme icon
// when the desktop has one, else our own drawing of it (Platform/UI/symbols/,
// in the text colour), else a standard icon of the Qt style.
QIcon symbolIcon(const QString &symbolName);

} // namespace doveraz
