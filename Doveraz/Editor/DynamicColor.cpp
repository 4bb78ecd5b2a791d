/*
 * Picks one of a colour's two values and then sets its alpha, since QColor::fromRgb gives opaque
 * colours.
 */
#include "Doveraz/Editor/DynamicColor.h"

namespace doveraz {

QColor DynamicColor::resolved(bool darkAppearance) const
{
    QColor color = QColor::fromRgb(darkAppearance ? dark : light);
    color.setAlphaF(float(alpha));
    return color;
}

bool DynamicColor::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace doveraz
