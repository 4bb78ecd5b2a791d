#pragma once

#include <QColor>
#include <QPalette>

namespace doveraz {

// A colour with a light and a dark value (0xRRGGBB, sRGB). It resolves against
// the appearance it is drawn in: dark gives the dark value, anything else the light one.
struct DynamicColor
{
    QRgb light = 0x000000;
    QRgb dark = 0x000000;
    double alpha = 1.0;

    QColor resolved(bool darkAppearance) const;

    // The appearance of a palette: dark when its window colour is dark.
    static bool isDark(const QPalette &palette);
};

} // namespace doveraz
