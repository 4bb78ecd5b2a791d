/*
 * Fades a widget by blending a kept picture of it. An opacity change sets m_stepped, and the next
 * draw() consumes it: only then may the buffer be reused, as any other paint can mean the widget's
 * content changed.
 */
#include "Platform/UI/BufferedOpacityEffect.h"

#include <QPaintDevice>
#include <QPainter>
#include <QWidget>

#include <utility>

namespace doveraz {

namespace {

QTransform withoutTranslation(const QTransform &transform)
{
    return QTransform(transform.m11(), transform.m12(), transform.m13(), transform.m21(), transform.m22(),
                      transform.m23(), 0, 0, transform.m33());
}

} // namespace

BufferedOpacityEffect::BufferedOpacityEffect(QWidget *widget)
    : QGraphicsOpacityEffect(widget), m_widget(widget)
{
    connect(this, &QGraphicsOpacityEffect::opacityChanged, this, [this] { m_stepped = true; });
}

void BufferedOpacityEffect::draw(QPainter *painter)
{
    // Cleared before the early returns too, so a step counts for one paint only.
    const bool stepped = std::exchange(m_stepped, false);
    const qreal level = opacity();
    if (qFuzzyIsNull(level))
        return;
    if (qFuzzyIsNull(level - 1)) {
        drawSource(painter);
        return;
    }
    // In device coordinates, as Qt's effect draws a widget: the picture is
    // the widget's area under the painter's transform.
    const QTransform transform = painter->worldTransform();
    const QRect area = transform.mapRect(QRectF(m_widget->rect())).toAlignedRect();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // The buffer is sized in physical pixels: an area of 100 by 40 at ratio 2 needs 200 by 80.
    const QSize pixels = area.size() * ratio;
    const QTransform shape = withoutTranslation(transform);
    const bool pictureHolds = stepped && !m_buffer.isNull() && m_buffer.size() == pixels
                              && qFuzzyCompare(m_buffer.devicePixelRatio(), ratio) && m_bufferTransform == shape;
    if (!pictureHolds) {
        // A pixmap of the right size is reused, which is why it must be cleared before the widget
        // is rendered into it.
        if (m_buffer.size() != pixels)
            m_buffer = QPixmap(pixels);
        m_buffer.setDevicePixelRatio(ratio);
        m_buffer.fill(Qt::transparent);
        m_bufferTransform = shape;
        // Drawn while the effect draws, the widget paints itself, not through
        // the effect again.
        m_widget->render(&m_buffer, transform.map(QPoint()) - area.topLeft(), QRegion(), QWidget::DrawChildren);
    }

    painter->save();
    painter->setOpacity(level);
    // The area is already in device coordinates; leaving the transform on would apply it twice.
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(area.topLeft(), m_buffer);
    painter->restore();
}

} // namespace doveraz
