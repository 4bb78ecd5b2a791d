#include "Platform/UI/TintedIcon.h"

#include <QPainter>
#include <QPixmap>

namespace doveraz {

QIcon tintedIcon(const QIcon &icon, const QColor &colour)
{
    QIcon result;
    for (const int size : {16, 32}) {
        QPixmap pixmap = icon.pixmap(size, size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace doveraz
