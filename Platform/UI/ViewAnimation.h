#pragma once

#include <QByteArray>
#include <QEasingCurve>
#include <QVariant>

#include <functional>

class QObject;
class QWidget;

namespace doveraz {

// Short view transitions (a scroll, a fade) as property animations. Tests and
// benchmarks turn them off, and then every change lands at once, so nothing
// needs to wait for an animation to end.
class ViewAnimation
{
public:
    static bool enabled();
    static void setEnabled(bool enabled);

    // Moves target's property to end over durationMs with an ease-in-out
    // curve, replacing a running animation of the same property; at once
    // while animations are off. finished runs when the value is reached (not
    // when a newer animation replaces this one).
    static void animate(QObject *target, const QByteArray &property, const QVariant &end, int durationMs,
                        std::function<void()> finished = {});
    // The same along another curve.
    static void animate(QObject *target, const QByteArray &property, const QVariant &end, int durationMs,
                        const QEasingCurve &curve, std::function<void()> finished = {});

    // A lively spring that barely overshoots (half a second per swing,
    // damped to 0.85 of critical), as an easing curve over the time it takes
    // to settle.
    static QEasingCurve spring();
    static constexpr int springMs = 600;

    // Shows or hides widget by fading it in or out over durationMs. A widget
    // fading out stays in the layout until it is hidden at the end.
    static void fade(QWidget *widget, bool visible, int durationMs);
    static void fade(QWidget *widget, bool visible, int durationMs, const QEasingCurve &curve);
};

} // namespace doveraz
