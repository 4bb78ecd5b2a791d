/*
 * Fills the widget's whole rectangle, corners rounded, without calling QFrame's own painting, so a
 * frame shape set on the panel would not be drawn.
 */
#include "Platform/UI/RoundedPanel.h"

#include <QPainter>

namespace doveraz {

RoundedPanel::RoundedPanel(const QColor &fill, qreal cornerRadius, QWidget *parent)
    : QFrame(parent), m_fill(fill), m_cornerRadius(cornerRadius)
{
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
}

} // namespace doveraz
