/*
 * Paints a card by hand: shadow, rounded shape, icon on a circle, then title and value beneath.
 * There are no child widgets, so sizeHint must add up the same fonts, insets and gaps that
 * paintEvent walks through from top to bottom. A change to one of them belongs in both.
 */
#include "Doveraz/Account/DetailCard.h"

#include "Platform/UI/CardPainting.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace doveraz {

namespace {
constexpr double cardInset = 16;
constexpr double iconInset = 10;
constexpr double cardCornerRadius = 20;
constexpr double shadowRoom = 8;
} // namespace

DetailCard::DetailCard(const QString &icon, const QColor &color, const QString &title, const QString &value,
                       QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_color(color)
    , m_title(title)
    , m_value(value)
{
    // The width may grow with the layout, while the height stays at what sizeHint gives.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DetailCard::sizeHint() const
{
    // With line heights of 20, 13 and 17 for icon, title and value, the icon circle is 20 + 2 * 10
    // = 40 and the total 32 + 40 + 12 + 13 + 4 + 17 + 8 = 126.
    const double iconSide = QFontMetricsF(textStyleFont(TextStyle::title3, font())).height() + 2 * iconInset;
    const double titleHeight = QFontMetricsF(textStyleFont(TextStyle::caption2, font(), QFont::Bold)).height();
    const double valueHeight = QFontMetricsF(textStyleFont(TextStyle::headline, font(), QFont::DemiBold)).height();
    const double height = 2 * cardInset + iconSide + 12 + titleHeight + 4 + valueHeight + shadowRoom;
    // Rounded up, so that a fractional font height doesn't cost the last line a pixel.
    return QSize(240, int(std::ceil(height)));
}

QSize DetailCard::minimumSizeHint() const
{
    return QSize(120, sizeHint().height());
}

void DetailCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card is smaller than the widget because the shadow has to fit inside it: a widget of 240
    // by 126 gives a card from x 4 to 236 and y 1 to 118.
    const QRectF card = QRectF(rect()).adjusted(shadowRoom / 2, 1, -shadowRoom / 2, -shadowRoom);
    paintCardShadow(painter, card, cardCornerRadius, 8, QPointF(0, 4), 0.05);
    QPainterPath shape;
    shape.addRoundedRect(card, cardCornerRadius, cardCornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));

    const QRectF content = card.adjusted(cardInset, cardInset, -cardInset, -cardInset);
    const QFont iconFont = textStyleFont(TextStyle::title3, font());
    const double glyph = QFontMetricsF(iconFont).height();
    const QRectF circle(content.topLeft(), QSizeF(glyph + 2 * iconInset, glyph + 2 * iconInset));
    QColor tint = m_color;
    tint.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawEllipse(circle);
    symbolIcon(m_icon).paint(&painter, circle.adjusted(iconInset, iconInset, -iconInset, -iconInset).toRect());

    const QFont titleFont = textStyleFont(TextStyle::caption2, font(), QFont::Bold);
    const QFontMetricsF titleMetrics(titleFont);
    // y holds the top of the next text line; drawText at a point expects the baseline, hence the
    // ascent added at each call.
    double y = circle.bottom() + 12;
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(QPointF(content.left(), y + titleMetrics.ascent()),
                     titleMetrics.elidedText(m_title.toUpper(), Qt::ElideRight, content.width()));
    y += titleMetrics.height() + 4;

    const QFont valueFont = fontShrunkToFit(textStyleFont(TextStyle::headline, font(), QFont::DemiBold), m_value,
                                            content.width(), 0.8);
    // Measured from the font after shrinking, so both the baseline and the cut match what is
    // drawn.
    const QFontMetricsF valueMetrics(valueFont);
    painter.setFont(valueFont);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPointF(content.left(), y + valueMetrics.ascent()),
                     valueMetrics.elidedText(m_value, Qt::ElideRight, content.width()));
}

} // namespace doveraz
