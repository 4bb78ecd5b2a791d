/*
 * Draws a widget through a picture of itself, scaled and faded by one amount, and drives that
 * amount to show or hide it. transition() reuses the effect on the widget or installs one, then
 * animates its property; setAmount() asks for a repaint, which reaches draw().
 */
#include "Platform/UI/FadeScaleEffect.h"

#include "Platform/UI/ViewAnimation.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace doveraz {

FadeScaleEffect::FadeScaleEffect(QObject *parent)
    : QGraphicsEffect(parent)
{
}

void FadeScaleEffect::setAmount(qreal amount)
{
    m_amount = amount;
    update();
}

void FadeScaleEffect::draw(QPainter *painter)
{
    if (m_amount >= 1) {
        drawSource(painter);
        return;
    }
    if (m_amount <= 0)
        return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
    const QRectF area(offset, pixmap.deviceIndependentSize());
    painter->save();
    painter->setOpacity(painter->opacity() * std::clamp(m_amount, 0.0, 1.0));
    // Moving the origin to the centre and back keeps the centre still: at 0.5, an area of 100 by
    // 40 shrinks to 50 by 20 around it.
    painter->translate(area.center());
    painter->scale(m_amount, m_amount);
    painter->translate(-area.center());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(area.topLeft(), pixmap);
    painter->restore();
}

void FadeScaleEffect::transition(QWidget *widget, bool visible, bool animated)
{
    auto *effect = qobject_cast<FadeScaleEffect *>(widget->graphicsEffect());
    if (!ViewAnimation::enabled() || !animated) {
        // An effect left part-way would keep the widget faint and small.
        if (effect)
            effect->setAmount(1);
        widget->setVisible(visible);
        return;
    }
    if (!effect) {
        effect = new FadeScaleEffect(widget);
        effect->setAmount(widget->isHidden() ? 0 : 1);
        // The widget owns the effect and drops any other graphics effect it had.
        widget->setGraphicsEffect(effect);
    }
    // The widget may be deleted before the animation's end callback runs.
    const QPointer<QWidget> guard(widget);
    if (visible) {
        // Only a hidden widget starts from 0; one caught while leaving is not reset.
        if (widget->isHidden())
            effect->setAmount(0);
        widget->setVisible(true);
        ViewAnimation::animate(effect, "amount", 1.0, ViewTiming::spring());
    } else if (!widget->isHidden()) {
        ViewAnimation::animate(effect, "amount", 0.0, ViewTiming::spring(), [guard] {
            if (guard)
                guard->setVisible(false);
        });
    }
}

} // namespace doveraz
