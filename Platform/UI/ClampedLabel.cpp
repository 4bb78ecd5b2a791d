#include "Platform/UI/ClampedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace doveraz {

ClampedLabel::ClampedLabel(const QString &text, int maximumLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_maximumLines(qMax(1, maximumLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString &text)
{
    m_text = text;
    forgetLines();
    updateGeometry();
    update();
}

QStringList ClampedLabel::lines(int width) const
{
    // A layout asks again and again for the same widths: the lines are set
    // once per width, text and font.
    for (const Lines &kept : m_kept) {
        if (kept.width == width)
            return kept.lines;
    }
    Lines &replaced = m_kept[m_nextKept];
    m_nextKept = (m_nextKept + 1) % keptWidths;
    replaced = {width, layOutLines(width)};
    return replaced.lines;
}

void ClampedLabel::forgetLines()
{
    m_kept = {};
    m_advance.reset();
}

void ClampedLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        forgetLines();
    QWidget::changeEvent(event);
}

qreal ClampedLabel::advance() const
{
    // The text's advance is set out once per text and font, like its lines.
    if (!m_advance)
        m_advance = QFontMetricsF(font()).horizontalAdvance(m_text);
    return *m_advance;
}

bool ClampedLabel::fitsOneLine(int width) const
{
    // Characters that break, join or hide change the line; for the others a
    // text fits when its advance does with the room the layout keeps for a
    // glyph's overhang (at its start and at its end).
    for (const QChar c : m_text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0xad || (u >= 0x200b && u <= 0x200f)
            || (u >= 0x2028 && u <= 0x202e) || u == 0xfffc)
            return false;
    }
    const qreal overhang = std::abs(QFontMetricsF(font()).minRightBearing());
    return advance() + 2 * overhang + 1 <= width;
}

QStringList ClampedLabel::layOutLines(int width) const
{
    QStringList shown;
    if (m_text.isEmpty() || width <= 0)
        return shown;
    // Most titles and summaries fit their first line: one line as they stand.
    if (m_maximumLines > 1 && fitsOneLine(width))
        return {m_text.trimmed()};
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (shown.size() == m_maximumLines - 1) {
            const QString rest = m_text.mid(line.textStart()).simplified();
            shown.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
            break;
        }
        shown.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return shown;
}

int ClampedLabel::heightForWidth(int width) const
{
    return qMax(1, int(lines(width).size())) * fontMetrics().lineSpacing();
}

QSize ClampedLabel::sizeHint() const
{
    // Wide enough to show the text on one line (fitsOneLine), up to a limit.
    const qreal overhang = std::abs(QFontMetricsF(font()).minRightBearing());
    const int hintWidth = qMin(int(std::ceil(advance() + 2 * overhang + 1)), 240);
    return {hintWidth, heightForWidth(qMax(hintWidth, 1))};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    int y = 0;
    for (const QString &line : lines(width())) {
        painter.drawText(QRect(0, y, width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fontMetrics().lineSpacing();
    }
}

} // namespace doveraz
