#include "Platform/UI/ViewAnimation.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace doveraz {

namespace {

bool g_enabled = true;

QByteArray animationName(const QByteArray &property)
{
    return "doverazAnimation_" + property;
}

// Where a spring released at rest from 0 towards 1 stands after t seconds,
// and how fast it moves there (per second).
struct SpringState
{
    double position;
    double velocity;
};

SpringState springAt(double t, double omega, double zeta)
{
    const double decay = std::exp(-zeta * omega * t);
    if (zeta >= 1.0) {   // critically damped: the fastest stop without overshoot
        return {1.0 - decay * (1.0 + omega * t), omega * omega * t * decay};
    }
    const double omegaD = omega * std::sqrt(1.0 - zeta * zeta);
    return {1.0 - decay * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t)),
            decay * omega * omega / omegaD * std::sin(omegaD * t)};
}

} // namespace

ViewTiming ViewTiming::spring(double response, double dampingFraction)
{
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    const double omega = 2.0 * M_PI / std::max(response, 0.01);
    // Settled once the swing can no longer take it a thousandth from the end.
    const auto reach = [omega, zeta](double t) {
        const double decay = std::exp(-zeta * omega * t);
        return zeta >= 1.0 ? decay * (1.0 + omega * t) : decay / std::sqrt(1.0 - zeta * zeta);
    };
    double seconds = 0.001;
    while (reach(seconds) > 0.001 && seconds < 10.0)
        seconds += 0.001;
    // The curve as cubic segments that meet the spring's position and speed
    // at both ends (a Hermite curve written as Bezier control points): a
    // QEasingCurve holds a plain function only, never one with parameters.
    // Ten segments at the most: Qt's spline keeps room for no more (and
    // writes past it), and ten follow the spring to well within a hundredth.
    constexpr int segments = 10;
    QEasingCurve curve(QEasingCurve::BezierSpline);
    SpringState from = springAt(0.0, omega, zeta);
    for (int i = 1; i <= segments; ++i) {
        const double p0 = double(i - 1) / segments;
        const double p1 = double(i) / segments;
        SpringState to = springAt(p1 * seconds, omega, zeta);
        if (i == segments)
            to = {1.0, 0.0};
        const double third = (p1 - p0) / 3.0;
        curve.addCubicBezierSegment(QPointF(p0 + third, from.position + from.velocity * seconds * third),
                                    QPointF(p1 - third, to.position - to.velocity * seconds * third),
                                    QPointF(p1, to.position));
        from = to;
    }
    return {int(std::lround(seconds * 1000.0)), curve};
}

const ViewTiming &ViewTiming::spring()
{
    static const ViewTiming usual = spring(0.5, 0.85);
    return usual;
}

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
    animate(target, property, end, ViewTiming::easeInOut(durationMs), std::move(finished));
}

void ViewAnimation::animate(QObject *target, const QByteArray &property, const QVariant &end, const ViewTiming &timing,
                            std::function<void()> finished)
{
    const int durationMs = timing.durationMs;
    const QString name = QString::fromLatin1(animationName(property));
    if (auto *running = ViewAnimation::running(target, property)) {
        running->disconnect();
        running->stop();
        running->setObjectName(QString());   // no longer the one running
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
    animation->setEasingCurve(timing.curve);
    animation->setEndValue(end);
    QObject::connect(animation, &QPropertyAnimation::finished, animation, [animation, finished = std::move(finished)] {
        animation->setObjectName(QString());
        if (finished)
            finished();
        animation->deleteLater();
    });
    animation->start();
}

QPropertyAnimation *ViewAnimation::running(QObject *target, const QByteArray &property)
{
    if (!target)
        return nullptr;
    return target->findChild<QPropertyAnimation *>(QString::fromLatin1(animationName(property)),
                                                   Qt::FindDirectChildrenOnly);
}

const char *const ViewAnimation::pulseName = "doverazPulse";

void ViewAnimation::pulse(QWidget *widget)
{
    if (!g_enabled)
        return;
    auto *effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    constexpr int periodMs = 1000;
    constexpr double dimmest = 0.35;
    auto *animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setObjectName(QString::fromLatin1(pulseName));
    animation->setDuration(periodMs);
    animation->setKeyValueAt(0.0, 1.0);
    animation->setKeyValueAt(0.5, dimmest);
    animation->setKeyValueAt(1.0, 1.0);
    animation->setEasingCurve(QEasingCurve::InOutSine);
    animation->setLoopCount(-1);
    animation->start();
}

void ViewAnimation::fade(QWidget *widget, bool visible, int durationMs)
{
    fade(widget, visible, ViewTiming::easeInOut(durationMs));
}

void ViewAnimation::fade(QWidget *widget, bool visible, const ViewTiming &timing)
{
    const int durationMs = timing.durationMs;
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
        animate(effect, "opacity", 1.0, timing);
    } else {
        if (widget->isHidden())
            return;
        animate(effect, "opacity", 0.0, timing, [guard] {
            if (guard)
                guard->setVisible(false);
        });
    }
}

} // namespace doveraz
