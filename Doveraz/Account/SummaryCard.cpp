/*
 * Paints one dashboard figure from back to front, shadow, gradient card and content, with the
 * icon, value and title stacked downwards. Each position builds on the measured height of what
 * stands above it, so changing a font or gap moves everything below.
 */
#include "Doveraz/Account/SummaryCard.h"

#include "Platform/UI/CardPainting.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace doveraz {

namespace {
constexpr double inset = 12;
constexpr double cornerRadius = 12;
} // namespace

SummaryCard::SummaryCard(const QString &title, const QString &value, const QString &icon, const QColor &from,
                         const QColor &to, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_value(value)
    , m_icon(icon)
    , m_from(from)
    , m_to(to)
{
    // The width stretches with the layout while the height stays at sizeHint's 110.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SummaryCard::setValue(const QString &value)
{
    m_value = value;
    // A repaint is enough: the size hints are constants and do not depend on the value.
    update();
}

void SummaryCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Room for the shadow below the card.
    const QRectF card = QRectF(rect()).adjusted(2, 1, -2, -5);
    // Painted before the clip is set below, which would cut away the shadow outside the card.
    paintCardShadow(painter, card, cornerRadius, 4, QPointF(0, 2), 0.1);

    QLinearGradient gradient(card.topLeft(), card.bottomRight());
    gradient.setColorAt(0, m_from);
    gradient.setColorAt(1, m_to);
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(shape, gradient);
    painter.setClipPath(shape);

    // At the hinted 220 x 110 the card is 216 x 104, which leaves 192 x 80 for the content.
    const QRectF content = card.adjusted(inset, inset, -inset, -inset);
    const QFont headline = textStyleFont(TextStyle::headline, font(), QFont::DemiBold);
    const double iconSize = QFontMetricsF(headline).height();
    painter.setOpacity(0.9);
    // The card's content is white, its symbol too.
    tintedIcon(symbolIcon(m_icon), Qt::white).paint(&painter, QRectF(content.topLeft(), QSizeF(iconSize, iconSize)).toRect());
    // The painter keeps its opacity until told otherwise; without this the value would be drawn at
    // the icon's 0.9.
    painter.setOpacity(1.0);

    QFont valueFont = textStyleFont(TextStyle::title3, font(), QFont::Bold);
    valueFont.setStyleHint(QFont::SansSerif);
    // A value still too wide after shrinking is elided when drawn.
    valueFont = fontShrunkToFit(valueFont, m_value, content.width(), 0.7);
    const QFontMetricsF valueMetrics(valueFont);
    const double valueTop = content.top() + iconSize + inset;
    painter.setPen(Qt::white);
    painter.setFont(valueFont);
    // Drawing at a point places the baseline, not the top, hence the added ascent.
    painter.drawText(QPointF(content.left(), valueTop + valueMetrics.ascent()),
                     valueMetrics.elidedText(m_value, Qt::ElideRight, content.width()));

    QFont titleFont = font();
    // A fixed size, whatever the widget's own font size is.
    titleFont.setPointSizeF(10);
    titleFont.setWeight(QFont::Bold);
    const QFontMetricsF titleMetrics(titleFont);
    painter.setOpacity(0.8);
    painter.setFont(titleFont);
    painter.drawText(QPointF(content.left(), valueTop + valueMetrics.height() + 4 + titleMetrics.ascent()),
                     titleMetrics.elidedText(m_title.toUpper(), Qt::ElideRight, content.width()));
}

} // namespace doveraz
