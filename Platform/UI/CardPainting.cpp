/*
 * Painting helpers for cards: a shadow built up from stacked translucent rectangles, and a search
 * for the largest font size at which a text fits.
 */
#include "Platform/UI/CardPainting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace doveraz {

void paintCardShadow(QPainter &painter, const QRectF &rect, double cornerRadius, double blur, QPointF offset,
                     double opacity)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    const int layers = std::max(1, int(std::ceil(blur)));
    // Blur 4 with opacity 0.2 paints four layers of alpha 0.05, grown by 4, 3, 2 and 1; the
    // middle, under all four, comes to about 0.19.
    for (int i = layers; i >= 1; --i) {
        const double spread = blur * i / layers;
        QColor colour(0, 0, 0);
        colour.setAlphaF(float(opacity / layers));
        painter.setBrush(colour);
        painter.drawRoundedRect(rect.translated(offset).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                                cornerRadius + spread / 2, cornerRadius + spread / 2);
    }
    painter.restore();
}

QFont fontShrunkToFit(const QFont &font, const QString &text, double width, double minimumScale)
{
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    const bool usesPoints = font.pointSizeF() > 0;
    QFont fitted = font;
    // Each step takes off 5% of the original size; a minimum of 0.9 tries 1.0, 0.95 and 0.9, the
    // tolerance keeping rounding from skipping the last.
    for (double scale = 1.0; scale >= minimumScale - 1e-9; scale -= 0.05) {
        if (usesPoints)
            fitted.setPointSizeF(size * scale);
        else
            fitted.setPixelSize(std::max(1, int(std::lround(size * scale))));
        if (QFontMetricsF(fitted).horizontalAdvance(text) <= width)
            return fitted;
    }
    return fitted;
}

} // namespace doveraz
