#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

namespace doveraz {

// A soft shadow under a rounded rectangle: layered translucent outlines that
// fade over blur points, offset as given. Opacity is that of the darkest layer.
void paintCardShadow(QPainter &painter, const QRectF &rect, double cornerRadius, double blur, QPointF offset,
                     double opacity);

// font, made smaller (down to minimumScale of its size) until text fits in
// width on one line; text that still does not fit is for the caller to elide.
QFont fontShrunkToFit(const QFont &font, const QString &text, double width, double minimumScale);

} // namespace doveraz
