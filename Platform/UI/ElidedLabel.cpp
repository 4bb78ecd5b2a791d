/*
 * Paints a label's text cut to the width at hand and reports sizes that let a layout squeeze it. A
 * plain, unframed line is measured here, and QLabel answers for other set-ups. Painting elides
 * afresh from the full text, so text() stays whole.
 */
#include "Platform/UI/ElidedLabel.h"

#include "Platform/UI/LabelTextSize.h"

#include <QPainter>

namespace doveraz {

ElidedLabel::ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent)
    : QLabel(text, parent)
    , m_mode(mode)
{
    setTextFormat(Qt::PlainText);
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent)
    : ElidedLabel(QString(), mode, parent)
{
}

std::optional<QSize> ElidedLabel::plainLineSize() const
{
    // A style sheet can change the font or margins on polishing, so this comes before measuring.
    ensurePolished();
    // A label with text holds no picture; the rest would change what QLabel
    // measures.
    if (text().isEmpty() || textFormat() != Qt::PlainText || wordWrap() || buddy() || margin() != 0 || indent() > 0
        || frameWidth() != 0)
        return std::nullopt;
    const QMargins margins = contentsMargins();
    const QSize line = labelTextSize(*this, text(), alignment());
    return line.grownBy(margins).expandedTo(minimumSize());
}

QSize ElidedLabel::sizeHint() const
{
    if (const std::optional<QSize> size = plainLineSize())
        return *size;
    return QLabel::sizeHint();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const std::optional<QSize> size = plainLineSize();
    // A minimum width of 0 lets the row shrink the label below its text; only the height is held.
    return {0, size ? size->height() : QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), m_mode, area.width()));
}

} // namespace doveraz
