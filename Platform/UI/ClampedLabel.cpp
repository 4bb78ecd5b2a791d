#include "Platform/UI/ClampedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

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
    m_hintWidth.reset();
}

void ClampedLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        forgetLines();
    QWidget::changeEvent(event);
}

QStringList ClampedLabel::layOutLines(int width) const
{
    QStringList shown;
    if (m_text.isEmpty() || width <= 0)
        return shown;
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
    // The text's advance is set out once per text and font, like its lines.
    if (!m_hintWidth)
        m_hintWidth = qMin(fontMetrics().horizontalAdvance(m_text), 240);
    return {*m_hintWidth, heightForWidth(qMax(*m_hintWidth, 1))};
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
