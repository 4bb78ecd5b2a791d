#pragma once

#include <QFrame>

class QWidget;

namespace doveraz {

// A one-point line in the separator colour, between parts of a sheet or
// panes of a window. Sunken draws the style's engraved line instead.
QFrame *horizontalDivider(QWidget *parent, QFrame::Shadow shadow = QFrame::Plain);
QFrame *verticalDivider(QWidget *parent, QFrame::Shadow shadow = QFrame::Plain);

} // namespace doveraz
