#include "Platform/UI/TintedIcon.h"

#include <QPainter>

namespace doveraz {

QPixmap tintedPixmap(QPixmap pixmap, const QColor &colour)
{
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), colour);
    painter.end();
    return pixmap;
}

QIcon tintedIcon(const QIcon &icon, const QColor &colour)
{
    QIcon result;
    for (const int size : {16, 32}) {
        const QPixmap pixmap = icon.pixmap(size, size);
        if (!pixmap.isNull())
            result.addPixmap(tintedPixmap(pixmap, colour));
    }
    return result;
}

} // namespace doveraz
