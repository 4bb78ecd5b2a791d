#pragma once

#include "Platform/UI/TextStyle.h"

class QPixmap;
class QString;
class QWidget;

namespace doveraz {

// The platform's centred "content unavailable" view: a symbol, a bold title
// and a wrapped secondary description. The title and the description are
// named objectName + "Title" and objectName + "Description".
QWidget *contentUnavailablePanel(const QString &objectName, const QPixmap &symbol, const QString &title,
                                 TextStyle titleStyle, const QString &description, QWidget *parent);

} // namespace doveraz
