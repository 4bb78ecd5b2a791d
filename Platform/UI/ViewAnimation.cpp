#include "Platform/UI/ViewAnimation.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <cmath>

namespace doveraz {

namespace {

bool g_enabled = true;

QByteArray animationName(const QByteArray &property)
{
    return "doverazAnimation_" + property;
}

} // namespace

bool ViewAnimation::enabled()
{
    return g_enabled;
}

void ViewAnimation::setEnabled(bool enabled)
{
    g_enabled = enabled;
}

void ViewAnimation::animate(QObject *target, const QByteArray &property, const QVariant &end, int durationMs,
                            std::function<void()> finished)
{
    animate(target, property, end, durationMs, QEasingCurve::InOutQuad, std::move(finished));
}

namespace {

// The spring's position at progress p of its settling time, from 0 to 1.
qreal springProgress(qreal p)
{
    if (p >= 1)
        return 1;
    constexpr qreal response = 0.5;
    constexpr qreal damping = 0.85;
    const qreal omega = 2 * M_PI / response;
    const qreal decay = damping * omega;
    const qreal swing = omega * std::sqrt(1 - damping * damping);
    const qreal t = p * ViewAnimation::springMs / 1000.0;
    return 1 - std::exp(-decay * t) * (std::cos(swing * t) + decay / swing * std::sin(swing * t));
}

} // namespace

QEasingCurve ViewAnimation::spring()
{
    QEasingCurve curve;
    curve.setCustomType(&springProgress);
    return curve;
}

void ViewAnimation::animate(QObject *target, const QByteArray &property, const QVariant &end, int durationMs,
                            const QEasingCurve &curve, std::function<void()> finished)
{
    const QString name = QString::fromLatin1(animationName(property));
    if (auto *running = target->findChild<QPropertyAnimation *>(name, Qt::FindDirectChildrenOnly)) {
        running->disconnect();
        running->stop();
        running->deleteLater();
    }
    if (!g_enabled || durationMs <= 0) {
        target->setProperty(property.constData(), end);
        if (finished)
            finished();
        return;
    }
    auto *animation = new QPropertyAnimation(target, property, target);
    animation->setObjectName(name);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    animation->setEndValue(end);
    QObject::connect(animation, &QPropertyAnimation::finished, animation, [animation, finished = std::move(finished)] {
        if (finished)
            finished();
        animation->deleteLater();
    });
    animation->start();
}

void ViewAnimation::fade(QWidget *widget, bool visible, int durationMs)
{
    fade(widget, visible, durationMs, QEasingCurve::InOutQuad);
}

void ViewAnimation::fade(QWidget *widget, bool visible, int durationMs, const QEasingCurve &curve)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!g_enabled || durationMs <= 0) {
        if (effect)
            effect->setOpacity(1.0);
        widget->setVisible(visible);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(widget->isVisible() ? 1.0 : 0.0);
        widget->setGraphicsEffect(effect);
    }
    const QPointer<QWidget> guard(widget);
    if (visible) {
        if (widget->isHidden())
            effect->setOpacity(0.0);
        widget->setVisible(true);
        animate(effect, "opacity", 1.0, durationMs, curve);
    } else {
        if (widget->isHidden())
            return;
        animate(effect, "opacity", 0.0, durationMs, curve, [guard] {
            if (guard)
                guard->setVisible(false);
        });
    }
}

} // namespace doveraz
