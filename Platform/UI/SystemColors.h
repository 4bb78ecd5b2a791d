#pragma once

#include <QColor>

namespace doveraz {

// The platform's standard colours that the views name ("green", "red" …), in
// their light appearance, each written once. The diff's own green and red
// are darker shades (DiffLineRow) and are not these.
inline QColor systemBlue() { return QColor(0, 122, 255); }
inline QColor systemGreen() { return QColor(52, 199, 89); }
inline QColor systemRed() { return QColor(255, 59, 48); }
inline QColor systemOrange() { return QColor(255, 149, 0); }
inline QColor systemYellow() { return QColor(255, 204, 0); }
inline QColor systemPurple() { return QColor(175, 82, 222); }
inline QColor systemTeal() { return QColor(48, 176, 199); }
inline QColor systemGray() { return QColor(142, 142, 147); }

} // namespace doveraz
