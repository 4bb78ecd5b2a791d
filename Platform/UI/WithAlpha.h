#pragma once

#include <QColor>

namespace doveraz {

// The colour at an opacity from 0 to 1, its hue kept.
inline QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace doveraz
