#pragma once

#include <QPalette>

class QWidget;

namespace doveraz {

// Fills widget's background with a colour of its palette at an opacity
// (0 to 1), over whatever lies beneath it. The colour is read when drawn, so
// it follows palette changes, and it is not handed down to the children as
// a palette colour of our own would be.
void setTranslucentBackground(QWidget *widget, QPalette::ColorRole role, qreal opacity);

} // namespace doveraz
