#pragma once

#include <QIcon>
#include <QString>

namespace doveraz {

// symbolIcon() for the symbols of the cache sheet, with a standard icon of the
// Qt style where the desktop's icon theme has none (so no control is drawn
// blank). A symbol without either gives a null icon.
QIcon cacheSymbolIcon(const QString &symbolName);

} // namespace doveraz
