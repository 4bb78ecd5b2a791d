#include "Platform/UI/ViewAnimation.h"
#include "support/TestMain.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

#include <cmath>

using namespace doveraz;

namespace {

// Where a spring released at rest stands after t seconds, worked out apart
// from the code under test (the textbook step response of a damped oscillator).
double springPosition(double t, double response, double damping)
{
    const double omega = 2 * M_PI / response;
    if (damping >= 1)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-damping * omega * t)
        * (std::cos(omegaD * t) + damping / std::sqrt(1 - damping * damping) * std::sin(omegaD * t));
}

} // namespace

// The transitions' timing and their switch. Animations are stepped by hand:
// no test here waits for one.
class tst_ViewAnimation : public QObject
{
    Q_OBJECT

private slots:
    void springFollowsTheSpring_data();
    void springFollowsTheSpring();
    void offLandsAtOnce();
    void pulseRunsOnlyWhileAnimationsAreOn();
};

void tst_ViewAnimation::springFollowsTheSpring_data()
{
    QTest::addColumn<double>("response");
    QTest::addColumn<double>("damping");
    QTest::addColumn<int>("durationMs");   // until it stays within a thousandth
    QTest::newRow("sign-in mode change") << 0.5 << 0.85 << 707;
    QTest::newRow("critically damped") << 0.4 << 1.0 << 588;
    QTest::newRow("bouncy") << 0.3 << 0.5 << 674;
}

void tst_ViewAnimation::springFollowsTheSpring()
{
    QFETCH(double, response);
    QFETCH(double, damping);
    QFETCH(int, durationMs);
    const ViewTiming timing = ViewTiming::spring(response, damping);
    QVERIFY2(std::abs(timing.durationMs - durationMs) <= 2, qPrintable(QString::number(timing.durationMs)));
    QCOMPARE(timing.curve.valueForProgress(0.0), 0.0);
    QCOMPARE(timing.curve.valueForProgress(1.0), 1.0);
    double peak = 0;
    for (int i = 1; i < 100; ++i) {
        const double progress = i / 100.0;
        const double expected = springPosition(progress * timing.durationMs / 1000.0, response, damping);
        const double value = timing.curve.valueForProgress(progress);
        QVERIFY2(std::abs(value - expected) < 0.01,
                 qPrintable(QStringLiteral("%1: %2, not %3").arg(progress).arg(value).arg(expected)));
        peak = std::max(peak, value);
    }
    // Only a spring with less than full damping swings past its end.
    if (damping < 1)
        QVERIFY(peak > 1.0);
    else
        QVERIFY(peak <= 1.0);
}

void tst_ViewAnimation::offLandsAtOnce()
{
    QWidget widget;
    auto *effect = new QGraphicsOpacityEffect(&widget);
    widget.setGraphicsEffect(effect);
    bool finished = false;
    ViewAnimation::animate(effect, "opacity", 0.25, ViewTiming::spring(0.5, 0.85), [&] { finished = true; });
    QCOMPARE(effect->opacity(), 0.25);
    QVERIFY(finished);
    QVERIFY(!ViewAnimation::running(effect, "opacity"));

    // On, it runs from where it stands; a newer animation of the same
    // property replaces it.
    ViewAnimation::setEnabled(true);
    const auto off = qScopeGuard([] { ViewAnimation::setEnabled(false); });
    finished = false;
    ViewAnimation::animate(effect, "opacity", 1.0, ViewTiming::spring(0.5, 0.85), [&] { finished = true; });
    QPropertyAnimation *first = ViewAnimation::running(effect, "opacity");
    QVERIFY(first);
    QCOMPARE(first->duration(), ViewTiming::spring(0.5, 0.85).durationMs);
    ViewAnimation::animate(effect, "opacity", 0.5, 200);
    QPropertyAnimation *second = ViewAnimation::running(effect, "opacity");
    QVERIFY(second && second != first);
    second->setCurrentTime(second->duration());
    QCOMPARE(effect->opacity(), 0.5);
    QVERIFY(!finished);   // the replaced one never reports its end
}

void tst_ViewAnimation::pulseRunsOnlyWhileAnimationsAreOn()
{
    QWidget still;
    ViewAnimation::pulse(&still);
    QVERIFY(!still.graphicsEffect());
    QVERIFY(!still.findChild<QPropertyAnimation *>(ViewAnimation::pulseName));

    ViewAnimation::setEnabled(true);
    const auto off = qScopeGuard([] { ViewAnimation::setEnabled(false); });
    QWidget pulsing;
    ViewAnimation::pulse(&pulsing);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(pulsing.graphicsEffect());
    auto *animation = pulsing.findChild<QPropertyAnimation *>(ViewAnimation::pulseName);
    QVERIFY(effect && animation);
    QCOMPARE(animation->loopCount(), -1);
    QCOMPARE(animation->state(), QAbstractAnimation::Running);
    const int period = animation->duration();
    animation->setCurrentTime(period / 2);
    QVERIFY(effect->opacity() < 0.5);
    animation->setCurrentTime(period + period / 10);   // the second round starts bright again
    QVERIFY(effect->opacity() > 0.9);
}

DOVERAZ_TEST_MAIN(tst_ViewAnimation)
#include "tst_ViewAnimation.moc"
