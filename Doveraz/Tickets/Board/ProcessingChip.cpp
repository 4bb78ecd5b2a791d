#include "Doveraz/Tickets/Board/ProcessingChip.h"

#include <QPainter>

namespace doveraz {

ProcessingChip::ProcessingChip(const QColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_tint(tint)
{
    setObjectName(QStringLiteral("processingChip"));
    setFixedSize(14, 14);
    setToolTip(QStringLiteral("This ticket is currently processing"));
    setAccessibleName(QStringLiteral("Processing"));
    startTimer(80);
}

void ProcessingChip::timerEvent(QTimerEvent *)
{
    if (!isVisible())
        return;
    m_angle = (m_angle + 30) % 360;
    update();
}

void ProcessingChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_tint, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(2, 2, 10, 10), -m_angle * 16, 270 * 16);
}

} // namespace doveraz
