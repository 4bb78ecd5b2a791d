/*
 * Shows a white bolt and the word "Active" on a pill in the palette's highlight colour. The
 * constructor lays out the two labels once; paintEvent() fills the shape, and Qt paints the child
 * labels over it.
 */
#include "Doveraz/Cache/ActiveProjectBadge.h"

#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace doveraz {

ActiveProjectBadge::ActiveProjectBadge(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("activeProjectBadge"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    auto *icon = new QLabel(this);
    icon->setPixmap(tintedPixmap(cacheSymbolIcon(QStringLiteral("bolt.fill")).pixmap(10, 10), Qt::white));
    row->addWidget(icon);
    auto *text = new QLabel(QStringLiteral("Active"), this);
    text->setFont(textStyleFont(TextStyle::caption2, font(), QFont::Bold));
    text->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(text);
    // Fixed both ways, so a layout keeps the badge at its size hint instead of stretching the
    // pill.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ActiveProjectBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    const QRectF bounds = QRectF(rect());
    // A radius of half the height makes the ends semicircles: 18 high gives 9.
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
}

} // namespace doveraz
