#include "Platform/UI/ElidedLabel.h"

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

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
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
