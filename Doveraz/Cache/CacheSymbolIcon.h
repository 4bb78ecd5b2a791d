#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace doveraz {

// symbolIcon() for the symbols of the cache sheet, with a standard icon of the
// Qt style where the desktop's icon theme has none (so no control is drawn
// blank). A symbol without either gives a null icon.
QIcon cacheSymbolIcon(const QString &symbolName);
// The symbol drawn at a size, once per size and style: a fallback symbol is
// read from an image file each time it is asked for, and every row and card
// of the sheet shows one.
QPixmap cacheSymbolPixmap(const QString &symbolName, int size);
// A label showing the symbol at the top.
QLabel *cacheSymbolLabel(const QString &symbolName, int size, QWidget *parent);
// The sheet's content-unavailable panels: the symbol at 40, a title2 title.
QWidget *cacheUnavailablePanel(const QString &objectName, const QString &symbolName, const QString &title,
                               const QString &description, QWidget *parent);

} // namespace doveraz
