#pragma once

#include <QColor>
#include <QIcon>

namespace doveraz {

// The icon painted in one colour (its shape kept), at 16 and 32 pixels.
QIcon tintedIcon(const QIcon &icon, const QColor &colour);

} // namespace doveraz
