/*
 * Exercises the scene layer with Qt Test: the step clock and its timers, drawing order, label
 * frames, fades between scenes, mouse input and resizing. The view tests use the Manual clock
 * mode, so scene time moves by the steps a test takes and results are exact. What was drawn is
 * read back as pixels of a grabbed image, and what a scene was told is read from a probe scene.
 * Scene y grows upwards and image y downwards, hence the flips in the expected points.
 */
#include "Platform/Scene/LabelNode.h"
#include "Platform/Scene/SceneClock.h"
#include "Platform/Scene/SceneView.h"
#include "Platform/Scene/ShapeNode.h"
#include "Platform/Scene/SpriteNode.h"
#include "support/TestMain.h"

#include <QFontMetricsF>
#include <QImage>

using namespace doveraz;

namespace {

// Records what the view tells it.
class ProbeScene : public Scene
{
public:
    using Scene::Scene;
    void didMove(SceneView &) override { ++arrivals; }
    void willMove(SceneView &) override { ++departures; }
    void mouseDown(QPointF point) override { presses.push_back(point); }
    void update(double currentTime) override { updates.push_back(currentTime); }

    int arrivals = 0;
    int departures = 0;
    std::vector<QPointF> presses;
    std::vector<double> updates;
};

// The position is the centre of the 40 by 40 square: at (50, 30) it covers x 30 to 70 and y 10 to
// 50. The sample points in drawsYUpInZOrder depend on that.
std::shared_ptr<SpriteNode> square(QColor color, QPointF at, double z)
{
    auto node = std::make_shared<SpriteNode>(color, QSizeF(40, 40));
    node->setPosition(at);
    node->setZPosition(z);
    return node;
}

} // namespace

class tst_SceneView : public QObject
{
    Q_OBJECT

private slots:
    void timersFireOnTheStepTheyAreDue();
    void drawsYUpInZOrder();
    void labelFrameFromTheFontMetrics();
    void fadeTransition();
    void pressesArriveInSceneCoordinates();
    void resizeFillFollowsTheView();
};

void tst_SceneView::timersFireOnTheStepTheyAreDue()
{
    SceneClock clock;
    std::vector<qint64> fired;
    std::vector<qint64> steppedAt;
    clock.setStepHandler([&](double dt) {
        QCOMPARE(dt, SceneClock::stepDuration);
        steppedAt.push_back(clock.steps());
    });
    // At 60 steps a second 2.0 s is 120 steps, so 10 s gives 600 steps and five firings. The
    // handle is kept to end the timer before the clock moves on.
    auto timer = clock.scheduleRepeating(2.0, [&] { fired.push_back(clock.steps()); });
    clock.advance(10.0);
    QCOMPARE(fired, (std::vector<qint64>{120, 240, 360, 480, 600}));
    QCOMPARE(steppedAt.size(), size_t(600));
    timer->invalidate();
    clock.advance(4.0);
    QCOMPARE(fired.size(), size_t(5));

    // A long run stays on the step: 10 minutes of 2-second timers.
    SceneClock longClock;
    int count = 0;
    qint64 last = 0;
    // The returned handle is dropped and the timer must still fire. 600 s is 36000 steps; one
    // firing per 120 steps makes 300, the last on step 36000, so drift in the due time would show.
    longClock.scheduleRepeating(2.0, [&] {
        ++count;
        last = longClock.steps();
    });
    longClock.advance(600.0);
    QCOMPARE(count, 300);
    QCOMPARE(last, qint64(36000));
}

void tst_SceneView::drawsYUpInZOrder()
{
    SceneView view(SceneView::ClockMode::Manual);
    view.resize(200, 100);
    auto scene = std::make_shared<Scene>(QSizeF(200, 100));
    scene->setScaleMode(Scene::ScaleMode::ResizeFill);
    scene->setBackgroundColor(Qt::black);
    // Red is added last but lies below blue; a child sums its parent's z.
    auto blue = square(Qt::blue, QPointF(50, 30), 5);
    auto red = square(Qt::red, QPointF(60, 30), 1);
    auto parent = std::make_shared<SceneNode>();
    parent->setZPosition(10);
    auto green = square(Qt::green, QPointF(150, 20), -6);
    parent->addChild(green);
    auto yellow = square(Qt::yellow, QPointF(160, 20), 3);
    scene->addChild(blue);
    scene->addChild(red);
    scene->addChild(yellow);
    scene->addChild(parent);
    auto faded = square(Qt::white, QPointF(150, 80), 0);
    faded->setAlpha(0.0);
    scene->addChild(faded);
    view.presentScene(scene);

    const QImage image = view.grab().toImage();
    // Scene y 30 is 30 points above the bottom edge.
    QCOMPARE(image.pixelColor(55, 100 - 30), QColor(Qt::blue));
    // x 75 lies beyond blue's right edge at 70 but inside red's 40 to 80. The point at x 55 lies
    // in both, where z 5 beats z 1.
    QCOMPARE(image.pixelColor(75, 100 - 30), QColor(Qt::red));
    QCOMPARE(image.pixelColor(155, 100 - 20), QColor(Qt::green)); // 10 - 6 lies above yellow's 3
    QCOMPARE(image.pixelColor(50, 100 - 90), QColor(Qt::black));
    // The white square is centred here; with alpha 0 it must leave the background untouched.
    QCOMPARE(image.pixelColor(150, 100 - 80), QColor(Qt::black));
}

void tst_SceneView::labelFrameFromTheFontMetrics()
{
    LabelNode label(QStringLiteral("Game Over"), QStringLiteral("AvenirNext-DemiBold"));
    label.setFontSize(36);
    label.setPosition(QPointF(400, 300));
    const QFontMetricsF metrics(label.font());
    // QRectF::top() is the smaller y, which is the lower edge here because scene y grows upwards.
    const QRectF frame = label.frame();
    QCOMPARE(frame.width(), metrics.horizontalAdvance(QStringLiteral("Game Over")));
    QCOMPARE(frame.center().x(), 400.0);
    // The position is the baseline: the frame starts a descent below it.
    QCOMPARE(frame.top(), 300 - metrics.descent());
    QCOMPARE(frame.height(), metrics.ascent() + metrics.descent());
    QCOMPARE(label.font().pixelSize(), 36);
    // The family is not installed: the weight of the name still holds.
    QCOMPARE(label.font().weight(), QFont::DemiBold);

    label.setText(QStringLiteral("Game Over and more"));
    QVERIFY(label.frame().width() > frame.width());
    QVERIFY(LabelNode::canShow(QStringLiteral("Score")));
    QVERIFY(!LabelNode::canShow(QString(QChar(0xE000)))); // private use: no font has it
}

void tst_SceneView::fadeTransition()
{
    SceneView view(SceneView::ClockMode::Manual);
    view.resize(100, 100);
    auto first = std::make_shared<ProbeScene>(QSizeF(100, 100));
    first->setBackgroundColor(Qt::red);
    view.presentScene(first);
    QCOMPARE(first->arrivals, 1);
    view.clock().step();
    QCOMPARE(first->updates.size(), size_t(1));

    auto second = std::make_shared<ProbeScene>(QSizeF(100, 100));
    second->setBackgroundColor(Qt::blue);
    view.presentScene(second, SceneTransition::fade(1.0));
    QCOMPARE(first->departures, 1);
    QCOMPARE(second->arrivals, 1);
    QVERIFY(view.isTransitioning());
    QVERIFY(!first->view());
    QCOMPARE(second->view(), &view);

    auto colourAt = [&view] { return view.grab().toImage().pixelColor(50, 50); };
    QCOMPARE(colourAt(), QColor(Qt::red));
    // The fade takes 0.5 s to black and 0.5 s back. After 0.25 s red is near 128 of 255; the range
    // 100 to 155 leaves room for rounding.
    view.clock().advance(0.25); // half way to black
    QColor c = colourAt();
    QVERIFY(c.red() > 100 && c.red() < 155 && c.blue() == 0);
    view.clock().advance(0.5); // half way back, to the new scene
    c = colourAt();
    QVERIFY(c.blue() > 100 && c.blue() < 155 && c.red() == 0);
    view.clock().advance(0.25);
    QVERIFY(!view.isTransitioning());
    QCOMPARE(colourAt(), QColor(Qt::blue));
    // The old scene is frozen; the new one runs from the start.
    QCOMPARE(first->updates.size(), size_t(1));
    // The fade's 1.0 s is 60 steps, and the new scene is updated during them too.
    QCOMPARE(second->updates.size(), size_t(60));
}

void tst_SceneView::pressesArriveInSceneCoordinates()
{
    SceneView view(SceneView::ClockMode::Manual);
    view.resize(200, 100);
    auto scene = std::make_shared<ProbeScene>(QSizeF(400, 100));
    view.presentScene(scene); // stretched: twice as wide as the view
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 10));
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(50, 10));
    // The view is 200 wide and the scene 400, so x 50 becomes 100; y 10 from the top becomes 90
    // from the bottom. The single entry also shows that the right click is not passed on.
    QCOMPARE(scene->presses, (std::vector<QPointF>{QPointF(100, 90)}));
}

void tst_SceneView::resizeFillFollowsTheView()
{
    SceneView view(SceneView::ClockMode::Manual);
    auto scene = std::make_shared<ProbeScene>(QSizeF(800, 600));
    scene->setScaleMode(Scene::ScaleMode::ResizeFill);
    view.presentScene(scene);
    // Not yet given a size: the scene keeps its own.
    QCOMPARE(scene->size(), QSizeF(800, 600));
    // Qt holds back the resize event of a hidden widget until it is shown, so the size is compared
    // after the window is exposed.
    view.resize(320, 240);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(scene->size(), QSizeF(320, 240));
    view.resize(500, 200);
    QTRY_COMPARE(scene->size(), QSizeF(500, 200));
}

// The class with Q_OBJECT lives in a .cpp, so its moc output is included below, after the
// declaration.
DOVERAZ_TEST_MAIN(tst_SceneView)
#include "tst_SceneView.moc"
