/*
 * Shows one tag as a clickable capsule that paints itself. The name is copied from the tag at
 * construction, and the text, tooltip, size and fill colour all come from that copy. setSelected()
 * records the new state and animates the "selection" property; each step stores a value and asks
 * for a repaint, and paintEvent() mixes the two looks by it. A chip created selected starts at 1,
 * with no animation. A click only runs the callback, so m_isSelected changes when the owner calls
 * setSelected().
 */
#include "Doveraz/Cache/FilterTagChip.h"

#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Doveraz/Cache/TagColor.h"
#include "Doveraz/Model/FileTag.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"
#include "Platform/UI/ViewAnimation.h"

#include <QEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace doveraz {

namespace {

constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 5;
constexpr int symbolSize = 12;
constexpr int symbolSpacing = 6;

// Mixes each channel linearly, alpha included: half way between outline alphas 15 and 31 lies 23.
// A t outside 0 to 1 is held at the nearer end, so an animation that overshoots cannot push a
// channel out of the range fromRgbF() accepts.
QColor blend(const QColor &from, const QColor &to, qreal t)
{
    const auto mix = [t](float a, float b) { return a + (b - a) * float(std::clamp(t, 0.0, 1.0)); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

} // namespace

FilterTagChip::FilterTagChip(FileTag *tag, bool isSelected, std::function<void()> onTap, QWidget *parent)
    : QPushButton(parent)
    , m_tag(tag)
    , m_name(tag->name())
    , m_isSelected(isSelected)
    , m_selection(isSelected ? 1 : 0)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("filterTagChip"));
    setProperty("tagName", m_name);
    setCheckable(true);
    setChecked(isSelected);
    setCursor(Qt::PointingHandCursor);
    setFont(textStyleFont(TextStyle::caption, font()));
    // The name is painted as typed; the button's text (with "&" escaped, as
    // buttons read it as a mnemonic) is what accessibility reads.
    setText(QString(m_name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setToolTip((isSelected ? QStringLiteral("Remove filter: ") : QStringLiteral("Filter by tag: ")) + m_name);

    connect(this, &QPushButton::clicked, this, [this] {
        // The click may rebuild the bar and this chip with it.
        auto onTap = m_onTap;
        // The local copy keeps the callable alive if the chip, and m_onTap with it, is destroyed
        // during the call. Calling an empty std::function would throw, hence the test.
        if (onTap)
            onTap();
    });
}

void FilterTagChip::setSelected(bool selected)
{
    // Comes before the early return because a checkable button flips its checked state on a click
    // by itself; this brings it back in line even when the selection has not changed.
    setChecked(selected);
    if (selected == m_isSelected)
        return;
    m_isSelected = selected;
    setToolTip((selected ? QStringLiteral("Remove filter: ") : QStringLiteral("Filter by tag: ")) + m_name);
    ViewAnimation::animate(this, "selection", selected ? 1.0 : 0.0, ViewTiming::spring());
}

void FilterTagChip::setSelection(qreal selection)
{
    m_selection = selection;
    update();
}

QSize FilterTagChip::sizeHint() const
{
    if (m_sizeHint.isValid())
        return m_sizeHint;
    const QFontMetrics metrics(font());
    // The name's width rounded up: rounded to the nearest pixel, a name that
    // ran a fraction over was elided, and a short one ("ui") to nothing at all.
    const int nameWidth = qCeil(QFontMetricsF(font()).horizontalAdvance(m_name));
    // A name 30 wide in a font 15 high gives 20 + 12 + 6 + 30 = 68 by 10 + 15 = 25.
    m_sizeHint = {horizontalPadding * 2 + symbolSize + symbolSpacing + nameWidth,
                  verticalPadding * 2 + std::max(metrics.height(), symbolSize)};
    return m_sizeHint;
}

void FilterTagChip::changeEvent(QEvent *event)
{
    // The name never changes after construction, so the font is what can outdate the measured
    // size; an invalid QSize makes sizeHint() measure again.
    if (event->type() == QEvent::FontChange)
        m_sizeHint = QSize();
    QPushButton::changeEvent(event);
}

void FilterTagChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased outline inside the widget. A chip 25 high gets
    // bounds of 24 and a radius of 12, which rounds the ends fully.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    QColor selectedFill = tagColor(m_name);
    selectedFill.setAlphaF(0.95f);
    painter.setBrush(blend(QColor(142, 142, 147, 31), selectedFill, m_selection));
    painter.setPen(QPen(blend(QColor(0, 0, 0, 15), QColor(0, 0, 0, 31), m_selection), 0.5));
    painter.drawRoundedRect(bounds, radius, radius);

    // The symbol switches halfway; the foreground turns from the text colour to white.
    const QColor foreground = blend(palette().color(QPalette::WindowText), Qt::white, m_selection);
    const bool showsSelected = m_selection >= 0.5;
    const QIcon symbol = cacheSymbolIcon(showsSelected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("tag"));
    // Asked for at the screen's pixel ratio, so at ratio 2 the 12-unit symbol can have 24 pixels a
    // side and stay sharp.
    const QPixmap pixmap = symbol.pixmap(QSize(symbolSize, symbolSize), devicePixelRatioF());
    const int symbolTop = (height() - symbolSize) / 2;
    painter.drawPixmap(QRect(horizontalPadding, symbolTop, symbolSize, symbolSize),
                       showsSelected ? tintedPixmap(pixmap, foreground) : pixmap);
    painter.setPen(foreground);
    painter.setFont(font());
    // Takes off what sizeHint() added: at a width of 68 the name gets 68 - 20 - 12 - 6 = 30, its
    // full width. It is elided only when the layout makes the chip narrower.
    const QRect textArea(horizontalPadding + symbolSize + symbolSpacing, 0,
                         width() - 2 * horizontalPadding - symbolSize - symbolSpacing, height());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(m_name, Qt::ElideRight, textArea.width()));
}

} // namespace doveraz
