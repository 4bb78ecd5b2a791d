/*
 * Draws a faint ring and a 100-degree arc that an endless animation turns. Each step of the
 * animation stores the angle and asks for a repaint, which draws from that angle. Showing the
 * widget starts the animation and hiding it stops it.
 */
#include "Platform/UI/ProgressSpinner.h"

#include <QPainter>

#include <algorithm>
#include <QVariantAnimation>

namespace doveraz {

ProgressSpinner::ProgressSpinner(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_turn(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn->setStartValue(0);
    m_turn->setEndValue(360);
    m_turn->setDuration(900);
    // Repeats until stopped; 0 and 360 degrees look the same, so the restart shows no jump.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toInt();
        update();
    });
}

QSize ProgressSpinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal penWidth = std::max(1.5, m_diameter / 8.0);
    // A pen reaches half its width outside the circle, so the circle is one pen width smaller: at
    // 16 pixels the pen is 2 and the circle 14, set in by 1.
    const qreal side = std::min(width(), height()) - penWidth;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.15f);
    painter.setPen(QPen(track, penWidth));
    painter.drawEllipse(circle);
    // The start angle is negated below so that the arc turns clockwise.
    painter.setPen(QPen(palette().color(QPalette::WindowText), penWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, counter-clockwise.
    painter.drawArc(circle, -m_angle * 16, 100 * 16);
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn->stop();
}

} // namespace doveraz
