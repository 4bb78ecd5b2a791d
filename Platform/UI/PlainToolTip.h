#pragma once

#include <QString>

namespace doveraz {

// A tooltip that shows outside text exactly as it is: Qt reads a tooltip that
// looks like markup as rich text, so the text goes in escaped inside a fixed
// rich-text frame that keeps its line breaks.
QString plainToolTip(const QString &text);

} // namespace doveraz
