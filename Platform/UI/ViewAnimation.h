#pragma once

#include <QByteArray>
#include <QEasingCurve>
#include <QVariant>

#include <functional>

class QObject;
class QPropertyAnimation;
class QWidget;

namespace doveraz {

// How a transition runs: its length and its curve.
struct ViewTiming
{
    int durationMs = 0;
    QEasingCurve curve = QEasingCurve::InOutQuad;

    static ViewTiming easeInOut(int durationMs) { return {durationMs, QEasingCurve::InOutQuad}; }
    // The motion of a spring that starts at rest: response is the period of
    // its undamped swing in seconds, dampingFraction 1 stops without
    // overshooting, less swings past the end and back. It lasts until it
    // stays within a thousandth of the end.
    static ViewTiming spring(double response, double dampingFraction);
    // The views' usual spring: lively, barely overshooting (half a second
    // per swing, damped to 0.85 of critical).
    static const ViewTiming &spring();
};

// Short view transitions (a scroll, a fade) as property animations. Tests and
// benchmarks turn them off (the test main does so for every test), and then
// every change lands at once, so nothing needs to wait for an animation to end.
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
    // The same with the timing's length and curve.
    static void animate(QObject *target, const QByteArray &property, const QVariant &end, const ViewTiming &timing,
                        std::function<void()> finished = {});

    // The animation moving target's property now, if any (views step it by
    // hand in tests and pictures).
    static QPropertyAnimation *running(QObject *target, const QByteArray &property);

    // Shows or hides widget by fading it in or out over durationMs. A widget
    // fading out stays in the layout until it is hidden at the end.
    static void fade(QWidget *widget, bool visible, int durationMs);
    static void fade(QWidget *widget, bool visible, const ViewTiming &timing);

    // Makes widget pulse for as long as it lives: its opacity dips and comes
    // back once a second. While animations are off it stays still. The
    // running animation is the widget's child named pulseName.
    static void pulse(QWidget *widget);
    static const char *const pulseName;
};

} // namespace doveraz
