/*
 * Runs actions on scene nodes by advancing time by hand, and checks the position, alpha, texture
 * or block calls that result. Some tests step a whole scene, so that speeds and tree changes pass
 * through parent and child, and others step a single node. An action is started with run, which
 * already carries out instant parts, and each advance then uses up its share of time. The checks
 * therefore depend on both the number of steps and the moment at which run was called.
 */
#include "Platform/Scene/Scene.h"
#include "Platform/Scene/SceneAction.h"
#include "Platform/Scene/SceneRandom.h"
#include "Platform/Scene/SpriteNode.h"
#include "support/TestMain.h"

#include <cmath>

using namespace doveraz;

namespace {

constexpr double step = 1.0 / 60;

// Rounds to whole steps: 0.5 s gives 30. Cutting off instead could lose a step when the division
// lands just below a whole number.
void advanceBy(SceneNode &root, double seconds)
{
    const int steps = int(std::lround(seconds / step));
    for (int i = 0; i < steps; ++i)
        root.advanceActions(step);
}

// Up to 300 small moves are added up in these tests, so positions are compared with a tolerance
// and not bit by bit.
bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

} // namespace

class tst_SceneAction : public QObject
{
    Q_OBJECT

private slots:
    void moveAndFade_data();
    void moveAndFade();
    void sequenceCarriesLeftoverTime();
    void waitWithRangeDrawsEachRun();
    void repeatForeverOfAnInstantActionRunsOnceAStep();
    void animateCyclesTextures();
    void treeChangesDuringAStep();
};

void tst_SceneAction::moveAndFade_data()
{
    QTest::addColumn<double>("parentSpeed");
    QTest::addColumn<double>("nodeSpeed");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<double>("alpha");
    // moveBy (120, -60) over 2 s beside fadeAlphaTo 0.2 over 1 s, from alpha 1.
    QTest::newRow("start") << 1.0 << 1.0 << 0.0 << QPointF(10, 10) << 1.0;
    // Half of the move is (60, -30), added to the start at (10, 10); the fade takes 1 s and is
    // already done.
    QTest::newRow("half way") << 1.0 << 1.0 << 1.0 << QPointF(70, -20) << 0.2;
    QTest::newRow("done") << 1.0 << 1.0 << 2.0 << QPointF(130, -50) << 0.2;
    QTest::newRow("past the end stays") << 1.0 << 1.0 << 5.0 << QPointF(130, -50) << 0.2;
    QTest::newRow("half speed") << 1.0 << 0.5 << 2.0 << QPointF(70, -20) << 0.2;
    // Speeds multiply down the tree: 0.5 s at 2.0 times 1.0 is 1 s of action time, the same state
    // as half way.
    QTest::newRow("double speed from the parent") << 2.0 << 1.0 << 0.5 << QPointF(70, -20) << 0.2;
    QTest::newRow("parent speed 0 freezes") << 0.0 << 1.0 << 3.0 << QPointF(10, 10) << 1.0;
    QTest::newRow("own speed 0 freezes") << 1.0 << 0.0 << 3.0 << QPointF(10, 10) << 1.0;
}

void tst_SceneAction::moveAndFade()
{
    QFETCH(double, parentSpeed);
    QFETCH(double, nodeSpeed);
    QFETCH(double, seconds);
    QFETCH(QPointF, position);
    QFETCH(double, alpha);
    auto scene = std::make_shared<Scene>(QSizeF(100, 100));
    auto parent = std::make_shared<SceneNode>();
    auto node = std::make_shared<SceneNode>();
    scene->addChild(parent);
    parent->addChild(node);
    parent->setSpeed(parentSpeed);
    node->setSpeed(nodeSpeed);
    node->setPosition(QPointF(10, 10));
    node->run(SceneAction::moveBy(QPointF(120, -60), 2.0));
    // Both actions run side by side on the node; the second run does not replace the first.
    node->run(SceneAction::fadeAlphaTo(0.2, 1.0));
    advanceBy(*scene, seconds);
    QVERIFY2(near(node->position(), position), qPrintable(QStringLiteral("%1, %2").arg(node->position().x()).arg(node->position().y())));
    QVERIFY(std::abs(node->alpha() - alpha) < 1e-9);
    // The longer action, the move, decides. At exactly 2 s of action time nothing is left, while a
    // frozen node stays at 0 and keeps its actions.
    QCOMPARE(node->hasActions(), seconds * nodeSpeed * parentSpeed < 2.0);
}

void tst_SceneAction::sequenceCarriesLeftoverTime()
{
    // 0.25 s steps over a move of 0.1 s then one of 1 s: the second move gets
    // what the first left of the step, so both end exactly on time.
    auto node = std::make_shared<SceneNode>();
    int ran = 0;
    std::vector<SceneAction> steps{SceneAction::moveBy(QPointF(10, 0), 0.1), SceneAction::run([&ran] { ++ran; }),
                                   SceneAction::moveBy(QPointF(0, 100), 1.0)};
    node->run(SceneAction::sequence(steps));
    node->advanceActions(0.25);
    // The first move uses 0.1 s and the block no time, so 0.15 s of the second move is left: y =
    // 15.
    QVERIFY(near(node->position(), QPointF(10, 15)));
    QCOMPARE(ran, 1);
    node->advanceActions(0.25);
    node->advanceActions(0.25);
    node->advanceActions(0.25);
    // After 1 s in all the second move has had 0.9 s. The next step needs only 0.1 s of its 0.25
    // to finish it, and y stops at 100.
    QVERIFY(near(node->position(), QPointF(10, 90)));
    QVERIFY(node->hasActions());
    node->advanceActions(0.25);
    QVERIFY(near(node->position(), QPointF(10, 100)));
    QVERIFY(!node->hasActions());
    QCOMPARE(ran, 1);
}

void tst_SceneAction::waitWithRangeDrawsEachRun()
{
    // Count the steps between runs of a block after waits of 3 s ± 1 s.
    SceneRandom::shared().seed(7);
    // The seed above makes the draws the same in each run of the test, so the counts below hold
    // steadily.
    auto node = std::make_shared<SceneNode>();
    std::vector<int> firedAt;
    int stepIndex = 0;
    // The second argument is the full width of the range: 2.0 around 3.0 gives waits from 2 to 4
    // s.
    std::vector<SceneAction> loop{SceneAction::run([&] { firedAt.push_back(stepIndex); }), SceneAction::wait(3.0, 2.0)};
    node->run(SceneAction::repeatForever(SceneAction::sequence(loop)));
    QCOMPARE(firedAt, std::vector<int>{0}); // at once
    // The block reads stepIndex by reference, so this must stay the outer variable. 7200 steps are
    // 120 s, room for about 40 waits of 3 s.
    for (stepIndex = 1; stepIndex <= 60 * 120; ++stepIndex)
        node->advanceActions(step);
    QVERIFY(firedAt.size() > 30);
    std::set<int> gaps;
    for (size_t i = 1; i < firedAt.size(); ++i) {
        const int gap = firedAt[i] - firedAt[i - 1];
        // 120 to 240 steps, and one more because a wait that ends between two steps is noticed at
        // the later one.
        QVERIFY2(gap >= 2 * 60 && gap <= 4 * 60 + 1, qPrintable(QString::number(gap)));
        gaps.insert(gap);
    }
    // Many different gaps show that the wait is drawn anew on each round and not once for the
    // whole loop.
    QVERIFY(gaps.size() > 10);
}

void tst_SceneAction::repeatForeverOfAnInstantActionRunsOnceAStep()
{
    auto node = std::make_shared<SceneNode>();
    int runs = 0;
    // The block takes no time, so repeating until the step is used up would never end; one round a
    // step is the limit. The first comes with run itself, then one for each of the two steps.
    node->run(SceneAction::repeatForever(SceneAction::run([&runs] { ++runs; })));
    QCOMPARE(runs, 1);
    node->advanceActions(step);
    node->advanceActions(step);
    QCOMPARE(runs, 3);
}

void tst_SceneAction::animateCyclesTextures()
{
    QImage first(2, 2, QImage::Format_ARGB32);
    first.fill(Qt::red);
    QImage second(2, 2, QImage::Format_ARGB32);
    second.fill(Qt::blue);
    auto sprite = std::make_shared<SpriteNode>(QImage(), QSizeF(2, 2));
    std::vector<QImage> frames{first, second};
    sprite->run(SceneAction::repeatForever(SceneAction::animate(frames, 0.2)));
    QCOMPARE(sprite->texture(), first);
    // A round lasts 0.4 s, with 0.2 s a frame: 0.45 is 0.05 s into the second round and shows the
    // first frame again.
    const std::vector<std::pair<double, QImage>> expected{{0.1, first}, {0.25, second}, {0.45, first}, {0.65, second}};
    double elapsed = 0.0;
    for (const auto &[at, texture] : expected) {
        sprite->advanceActions(at - elapsed);
        elapsed = at;
        QCOMPARE(sprite->texture(), texture);
    }
}

void tst_SceneAction::treeChangesDuringAStep()
{
    // A block that removes a sibling not yet stepped, one that removes its own
    // node, and one that adds a child: nothing freed is touched, the removed
    // sibling's actions stop, the added child runs from the next step.
    auto scene = std::make_shared<Scene>(QSizeF(100, 100));
    auto remover = std::make_shared<SceneNode>();
    auto victim = std::make_shared<SceneNode>();
    auto selfRemover = std::make_shared<SceneNode>();
    scene->addChild(remover);
    scene->addChild(victim);
    scene->addChild(selfRemover);
    // The removing block is kept in a local list until the test ends, so it must hold the victim
    // weakly or the victim could not expire.
    std::weak_ptr<SceneNode> weakVictim = victim;
    std::weak_ptr<SceneNode> weakSelf = selfRemover;
    victim->run(SceneAction::moveBy(QPointF(100, 0), 1.0));
    std::vector<SceneAction> removeLater{SceneAction::wait(0.5), SceneAction::run([weakVictim] {
                                             if (auto node = weakVictim.lock())
                                                 node->removeFromParent();
                                         })};
    remover->run(SceneAction::sequence(removeLater));
    std::vector<SceneAction> leave{SceneAction::wait(0.5), SceneAction::removeFromParent()};
    selfRemover->run(SceneAction::sequence(leave));
    std::shared_ptr<SceneNode> added;
    std::vector<SceneAction> add{SceneAction::wait(0.5), SceneAction::run([&added, scene] {
                                     added = std::make_shared<SceneNode>();
                                     added->run(SceneAction::moveBy(QPointF(0, 60), 1.0));
                                     scene->addChild(added);
                                 })};
    scene->run(SceneAction::sequence(add));
    // From here the scene alone keeps these two nodes alive, so removing them frees them in the
    // middle of a step.
    victim.reset();
    selfRemover.reset();

    advanceBy(*scene, 0.5);
    QVERIFY(weakVictim.expired());
    QVERIFY(weakSelf.expired());
    // The remover and the added node are left.
    QCOMPARE(scene->children().size(), size_t(2));
    QVERIFY(added);
    advanceBy(*scene, 0.5);
    // 30 steps of a 60 point move over 1 s make 30 points. Had the child also run in the step that
    // added it, it would be one point further.
    QVERIFY(near(added->position(), QPointF(0, 30)));
    QCOMPARE(added->parent(), scene.get());
}

DOVERAZ_TEST_MAIN(tst_SceneAction)
#include "tst_SceneAction.moc"
