/*
 * Plays the game scene in a view whose clock moves only when a test steps it, at 60 steps to the
 * second, so hours, seconds and frames can be counted exactly. startGame seeds the shared random
 * source, sizes the view and presents a new scene; the tests then step the clock, press the mouse
 * or call the scene's methods, and look nodes up by name. They cover the starting layout, pipe
 * timing, the flap, contacts and scoring, game over with restart, long runs, and the drawn pixels.
 */
#include "Doveraz/Game/FlappyBirdScene.h"
#include "Platform/Scene/PhysicsBody.h"
#include "Platform/Scene/SceneRandom.h"
#include "Platform/Scene/SceneView.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QColor>
#include <QImage>

#include <cmath>

using namespace doveraz;

namespace {

// Fixed so that randomly placed things land in the same spots on each run and a failure can be
// repeated.
constexpr int seed = 20240501;

struct Game
{
    std::unique_ptr<SceneView> view;
    std::shared_ptr<FlappyBirdScene> scene;

    SceneClock &clock() { return view->clock(); }
    void steps(int count)
    {
        for (int i = 0; i < count; ++i)
            view->clock().step();
    }
    std::vector<std::shared_ptr<SceneNode>> named(const QString &name) const { return scene->childrenNamed(name); }
    // Only the pairs this test spawns by hand.
    void stopPipeTimer() { scene->pipeTimer->invalidate(); }
    // The bird passes through pipes but still scores and rests on the edge,
    // whose category has every bit.
    void makeBirdPipeProof()
    {
        // Two bodies collide when mask and category share a bit. The pipe category 2 has none in
        // common with 0x80000000, but the edge with all its bits does, so the bird still lands.
        scene->bird->physicsBody()->setCollisionBitMask(0x80000000);
        // With only the score bit left here, touching a pipe asks for no contact report on the
        // bird's side and the game can run on.
        scene->bird->physicsBody()->setContactTestBitMask(FlappyBirdScene::scoreCategory);
    }
};

// Returns a scene already shown in its view. The helpers of Game rely on that: pipeTimer is used
// without a null check.
Game startGame(QSize size)
{
    // Seeded before the scene is built and presented, so that random numbers drawn at either point
    // are repeatable.
    SceneRandom::shared().seed(seed);
    Game game;
    game.view = std::make_unique<SceneView>(SceneView::ClockMode::Manual);
    // Sized before presenting, because a scene with ResizeFill takes its size from the view.
    game.view->resize(size);
    game.scene = std::make_shared<FlappyBirdScene>();
    game.scene->setScaleMode(Scene::ScaleMode::ResizeFill);
    game.view->presentScene(game.scene);
    return game;
}

// Walks the tree depth first, parent before children, so two lists taken from an unchanged tree
// match entry by entry.
void collectPositions(const SceneNode &node, std::vector<QPointF> &out)
{
    for (const auto &child : node.children()) {
        out.push_back(child->position());
        // Alpha and rotation are packed into a second point, so one comparison of the lists also
        // notices fading and turning.
        out.push_back(QPointF(child->alpha(), child->zRotation()));
        collectPositions(*child, out);
    }
}

std::shared_ptr<SceneNode> nodeWithBody(quint32 category)
{
    auto node = std::make_shared<SceneNode>();
    auto body = std::make_unique<PhysicsBody>(QSizeF(10, 10));
    body->setDynamic(false);
    body->setCategoryBitMask(category);
    // The node takes ownership of the body; from here it is reached through physicsBody().
    node->setPhysicsBody(std::move(body));
    return node;
}

// The gap centre of a pair, read from its lower pipe.
double gapCentre(const SceneNode &pair, double height)
{
    // Pipes are as tall as the scene and placed by their centre, so half the height leads to the
    // pipe's top and 75 more to the middle of the 150 point gap. With height 800 and a pipe at y =
    // -100, the top is at 300 and the gap centre at 375.
    return pair.children().front()->position().y() + 75 + height / 2;
}

} // namespace

class tst_FlappyBirdScene : public QObject
{
    Q_OBJECT

private slots:
    void setup_data();
    void setup();
    void pipePairs();
    void flap_data();
    void flap();
    void contacts_data();
    void contacts();
    void passingAPairScoresOnce();
    void birdRestsOnTheLowerEdge();
    void gameOverFreezesAndAPressRestarts();
    void nodeCountStaysBounded();
    void lowSceneSpawnsNoPipes();
    void renderedFrames();
};

void tst_FlappyBirdScene::setup_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280 x 800") << QSize(1280, 800);
    QTest::newRow("800 x 600") << QSize(800, 600);
}

void tst_FlappyBirdScene::setup()
{
    QFETCH(QSize, size);
    Game game = startGame(size);
    const double w = size.width();
    const double h = size.height();

    QCOMPARE(game.scene->size(), QSizeF(size));
    QCOMPARE(game.named("cloud").size(), size_t(1));
    QCOMPARE(game.named("cactus").size(), size_t(1));
    QCOMPARE(game.named("pipePair").size(), size_t(0));
    QVERIFY(!game.scene->gameOver);
    QCOMPARE(game.scene->score, 0);
    // Scene y grows upward, so gravity is negative.
    QCOMPARE(game.scene->physicsWorld().gravity(), QPointF(0, -10));

    const auto stars = game.named("star");
    QCOMPARE(stars.size(), size_t(80));
    for (const auto &star : stars) {
        // Stars belong to the upper half of the scene only.
        QVERIFY(star->position().y() >= 0.5 * h && star->position().y() <= h);
        QVERIFY(star->position().x() >= 0 && star->position().x() <= w);
        QCOMPARE(star->zPosition(), -3.0);
    }

    QCOMPARE(game.scene->scoreLabel->text(), QStringLiteral("0"));
    QCOMPARE(game.scene->scoreLabel->position(), QPointF(0.5 * w, 0.88 * h));
    QCOMPARE(game.scene->scoreLabel->zPosition(), 50.0);
    QCOMPARE(game.scene->bird->position(), QPointF(0.3 * w, 0.5 * h));
    QCOMPARE(game.scene->bird->zPosition(), 10.0);
    QVERIFY(!game.scene->bird->texture().isNull());
    QCOMPARE(game.scene->bird->size(), QSizeF(50, 50));

    // The cloud and the cactus start just beyond the right border.
    const auto cloud = game.named("cloud").front();
    QCOMPARE(cloud->frame().left(), w);
    const auto cactus = game.named("cactus").front();
    QCOMPARE(cactus->frame().left(), w);
}

void tst_FlappyBirdScene::pipePairs()
{
    Game game = startGame(QSize(1280, 800));
    // One step short of two seconds: the first pair must not come early.
    game.steps(119);
    QCOMPARE(game.named("pipePair").size(), size_t(0));
    game.steps(1);
    QCOMPARE(game.clock().time(), 2.0);
    auto pairs = game.named("pipePair");
    QCOMPARE(pairs.size(), size_t(1));

    // Lower pipe, upper pipe turned by a half turn, then the score strip; the
    // gap is 150 points and lies inside the scene.
    const auto &parts = pairs.front()->children();
    QCOMPARE(parts.size(), size_t(3));
    const double c = gapCentre(*pairs.front(), 800);
    // With the centre at least 75 from both borders, the whole gap stays in view and each pair can
    // be passed.
    QVERIFY(c >= 75 && c <= 800 - 75);
    // The upper pipe's lower end minus the lower pipe's upper end, each 400 from its pipe's
    // centre.
    QCOMPARE(parts[1]->position().y() - 400 - (parts[0]->position().y() + 400), 150.0);
    QCOMPARE(parts[1]->zRotation(), M_PI);
    QCOMPARE(parts[0]->physicsBody()->categoryBitMask(), FlappyBirdScene::pipeCategory);
    QCOMPARE(parts[2]->physicsBody()->categoryBitMask(), FlappyBirdScene::scoreCategory);
    QCOMPARE(parts[2]->physicsBody()->contactTestBitMask(), FlappyBirdScene::birdCategory);
    // Nothing bounces off the strip; it only reports that the bird has touched it.
    QCOMPARE(parts[2]->physicsBody()->collisionBitMask(), 0u);
    // Looked at in the very step that made the pair, so it has not moved yet and its left side is
    // on the border.
    QCOMPARE(parts[0]->physicsBody()->sceneRect().left(), 1280.0);

    game.steps(120);
    pairs = game.named("pipePair");
    QCOMPARE(pairs.size(), size_t(2));

    // The timer keeps its pace whatever the scene's speed.
    Game slow = startGame(QSize(1280, 800));
    // A quarter of the speed slows the scene, yet the first pair is still due at step 120.
    slow.scene->setSpeed(0.25);
    slow.steps(120);
    QCOMPARE(slow.named("pipePair").size(), size_t(1));
    // A pipe's position is relative to its pair, so the pair has to convert it. These pairs belong
    // to the first game, which has its own clock and stood still while the slow one ran.
    const double older = pairs[0]->convertToScene(pairs[0]->children().front()->position()).x();
    const double newer = pairs[1]->convertToScene(pairs[1]->children().front()->position()).x();
    // The newer pair has just appeared and the older one has moved for two seconds, so a distance
    // of 400 means 200 points per second.
    QVERIFY(std::abs(newer - older - 400) < 1e-6);
}

void tst_FlappyBirdScene::flap_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("impulse");
    // Both impulses are the square root of twice the height: sqrt(1600) = 40 and sqrt(1200), about
    // 34.6.
    QTest::newRow("800 high") << 800 << 40.0;
    QTest::newRow("600 high") << 600 << std::sqrt(1200.0);
}

void tst_FlappyBirdScene::flap()
{
    QFETCH(int, height);
    QFETCH(double, impulse);
    Game game = startGame(QSize(1000, height));
    PhysicsBody &body = *game.scene->bird->physicsBody();
    // Impulse over mass is a speed in metres per second; body velocities are in points per second,
    // hence the factor.
    const double expected = impulse / body.mass() * PhysicsWorld::pointsPerMetre;

    // Set to falling and drifting first. A flap must replace this velocity: if it were added to,
    // the result would be 250 too low and the sideways 30 would remain.
    body.setVelocity(QPointF(30, -250));
    game.scene->flap();
    QCOMPARE(body.velocity().x(), 0.0);
    QVERIFY(std::abs(body.velocity().y() - expected) < 1e-9);

    // A press anywhere during play only flaps.
    body.setVelocity(QPointF(-5, -100));
    QTest::mouseClick(game.view.get(), Qt::LeftButton, {}, QPoint(3, 4));
    QCOMPARE(body.velocity().x(), 0.0);
    QVERIFY(std::abs(body.velocity().y() - expected) < 1e-9);
    QVERIFY(!game.scene->gameOver);
    // The same scene is still shown, so the press did not start a new game.
    QCOMPARE(game.view->scene(), game.scene);

    // The hop is visible: the bird rises a tenth of the scene height.
    const double start = game.scene->bird->position().y();
    double highest = start;
    for (int i = 0; i < 60; ++i) {
        game.steps(1);
        highest = std::max(highest, game.scene->bird->position().y());
    }
    // The tolerance of 8 points allows for movement in whole steps: for a height of 800 the rise
    // must lie between 72 and 88.
    QVERIFY2(std::abs(highest - start - height / 10.0) < 8, qPrintable(QString::number(highest - start)));
}

void tst_FlappyBirdScene::contacts_data()
{
    // A contact may name its bodies in either order, so each case appears twice with the roles
    // swapped.
    QTest::addColumn<bool>("birdFirst");
    QTest::addColumn<quint32>("other");
    QTest::addColumn<bool>("endsGame");
    QTest::addColumn<int>("score");
    QTest::newRow("bird, pipe") << true << quint32(2) << true << 0;
    QTest::newRow("pipe, bird") << false << quint32(2) << true << 0;
    QTest::newRow("bird, score strip") << true << quint32(4) << false << 1;
    QTest::newRow("score strip, bird") << false << quint32(4) << false << 1;
    // The edge has the pipe and score bits set among all the others; testing single bits would end
    // the game on landing.
    QTest::newRow("bird, edge") << true << PhysicsBody::allBits << false << 0;
    QTest::newRow("edge, bird") << false << PhysicsBody::allBits << false << 0;
    // Categories are compared whole: a body that shares the pipe bit is no pipe.
    QTest::newRow("bird, pipe and score bits") << true << quint32(6) << false << 0;
}

void tst_FlappyBirdScene::contacts()
{
    QFETCH(bool, birdFirst);
    QFETCH(quint32, other);
    QFETCH(bool, endsGame);
    QFETCH(int, score);
    Game game = startGame(QSize(800, 600));
    // This pointer keeps the node and its body alive after the scene removes it, so the checks
    // below can still use them.
    auto node = nodeWithBody(other);
    game.scene->addChild(node);

    // The contact is filled in by hand and passed straight to the handler; no clock step or real
    // collision is involved.
    PhysicsContact contact;
    contact.bodyA = birdFirst ? game.scene->bird->physicsBody() : node->physicsBody();
    contact.bodyB = birdFirst ? node->physicsBody() : game.scene->bird->physicsBody();
    game.scene->handleContact(contact);

    QCOMPARE(game.scene->gameOver, endsGame);
    QCOMPARE(game.scene->score, score);
    QCOMPARE(game.scene->scoreLabel->text(), QString::number(score));
    QCOMPARE(game.named("squawk").size(), size_t(score));
    // A strip leaves the scene when it scores, so it cannot give a second point. Other nodes stay.
    QCOMPARE(node->parent() == nullptr, score == 1);
    QCOMPARE(game.named("gameOver").size(), size_t(endsGame ? 1 : 0));
    if (endsGame) {
        // A second pipe contact after the end changes nothing.
        game.scene->handleContact(contact);
        QCOMPARE(game.named("gameOver").size(), size_t(1));
    }
}

void tst_FlappyBirdScene::passingAPairScoresOnce()
{
    Game game = startGame(QSize(800, 600));
    game.stopPipeTimer();
    // Without gravity the bird hovers where it is put, level with the gap, for the whole passage.
    game.scene->physicsWorld().setGravity(QPointF(0, 0));
    game.scene->spawnPipes();
    const auto pair = game.named("pipePair").front();
    // Only the height changes; the bird keeps the x at which the game placed it.
    game.scene->bird->setPosition(QPointF(game.scene->bird->position().x(), gapCentre(*pair, 600)));

    // The strip takes about 2.7 s to reach the bird and 0.25 s to cross it.
    game.steps(4 * 60);
    QCOMPARE(game.scene->score, 1);
    QVERIFY(!game.scene->gameOver);
    QCOMPARE(game.scene->scoreLabel->text(), QStringLiteral("1"));
    // The strip is gone from the pair, while the pair itself is held here and can still be asked.
    QCOMPARE(pair->childrenNamed("scoreStrip").size(), size_t(0));

    // One banner, flying from beyond the right border out beyond the left in 2 s.
    const auto banners = game.named("squawk");
    QCOMPARE(banners.size(), size_t(1));
    const auto banner = std::static_pointer_cast<LabelNode>(banners.front());
    QCOMPARE(banner->text(), QStringLiteral("Squawk!"));
    QCOMPARE(banner->fontColor(), QColor(Qt::cyan));
    QCOMPARE(banner->zPosition(), 80.0);
    QVERIFY(banner->frame().left() < 800);
    QVERIFY(banner->frame().right() > 0);
    // By now six seconds have passed and the banner, due to leave at about 4.7 s, must have been
    // removed.
    game.steps(2 * 60);
    QCOMPARE(game.named("squawk").size(), size_t(0));
    QCOMPARE(game.scene->score, 1);
}

void tst_FlappyBirdScene::birdRestsOnTheLowerEdge()
{
    Game game = startGame(QSize(800, 600));
    game.stopPipeTimer();
    game.steps(3 * 60);
    const auto &bird = *game.scene->bird;
    // The lower edge is 1 point thick around y = 0.
    QVERIFY2(std::abs(bird.position().y() - 25.5) < 1e-6, qPrintable(QString::number(bird.position().y())));
    QCOMPARE(bird.physicsBody()->velocity().y(), 0.0);
    QVERIFY(!game.scene->gameOver);
    QVERIFY(bird.zPosition() > game.named("ground").front()->zPosition());
    // Another second shows that the bird neither sinks nor bounces once at rest.
    game.steps(60);
    QVERIFY(std::abs(bird.position().y() - 25.5) < 1e-6);
}

void tst_FlappyBirdScene::gameOverFreezesAndAPressRestarts()
{
    Game game = startGame(QSize(800, 600));
    // Resting on the ground, the bird meets the first lower pipe.
    for (int i = 0; i < 20 * 60 && !game.scene->gameOver; ++i)
        game.steps(1);
    // The loop stops at the step that ended the game, or after 20 seconds so that a broken game
    // fails instead of running for ever.
    QVERIFY(game.scene->gameOver);
    QCOMPARE(game.scene->speed(), 0.0);
    QCOMPARE(game.scene->physicsWorld().speed(), 0.0);
    QVERIFY(!game.scene->bird->physicsBody()->isDynamic());
    // The timer ignores the scene's speed, so stopping the scene alone would let new pairs appear;
    // it has to be ended separately.
    QVERIFY(!game.scene->pipeTimer->isValid());

    const auto over = std::static_pointer_cast<LabelNode>(game.named("gameOver").front());
    const auto restart = std::static_pointer_cast<LabelNode>(game.named("restart").front());
    QCOMPARE(game.scene->gameOverLabel, over);
    QCOMPARE(over->text(), QStringLiteral("Game Over"));
    QCOMPARE(restart->text(), QStringLiteral("Tap to Restart"));
    QCOMPARE(over->position(), QPointF(400, 300));
    QCOMPARE(over->position().y() - restart->position().y(), 40.0);
    QCOMPARE(over->zPosition(), 100.0);
    QCOMPARE(over->fontColor(), QColor(Qt::red));

    std::vector<QPointF> before;
    collectPositions(*game.scene, before);
    const int nodesBefore = game.scene->subtreeNodeCount();
    // More than two pipe intervals, so a timer still running would add nodes and change the list.
    game.steps(5 * 60);
    std::vector<QPointF> after;
    collectPositions(*game.scene, after);
    QCOMPARE(after, before);
    QCOMPARE(game.scene->subtreeNodeCount(), nodesBefore);

    // A weak pointer, so that the check at the end can see the old scene destroyed without keeping
    // it alive.
    const std::weak_ptr<FlappyBirdScene> oldScene = game.scene;
    // After game over the same press that used to flap makes the view present a new scene.
    QTest::mouseClick(game.view.get(), Qt::LeftButton, {}, QPoint(100, 100));
    auto next = std::dynamic_pointer_cast<FlappyBirdScene>(game.view->scene());
    QVERIFY(next);
    QVERIFY(next != game.scene);
    QVERIFY(game.view->isTransitioning());
    QCOMPARE(next->size(), game.scene->size());
    QCOMPARE(next->scaleMode(), Scene::ScaleMode::ResizeFill);
    QCOMPARE(next->scoreLabel->text(), QStringLiteral("0"));
    QVERIFY(!next->gameOver);
    // Leaving the view drops the timer object altogether, where game over only made it invalid.
    QVERIFY(!game.scene->pipeTimer);
    QVERIFY(!game.scene->view());

    // Pressed again without a view, the old scene stays over.
    game.scene->mouseDown(QPointF(1, 1));
    QCOMPARE(game.view->scene(), next);

    // Gives up the test's own reference. From here the helpers of Game that go through scene must
    // not be called.
    game.scene.reset();
    game.steps(60);
    QVERIFY(!game.view->isTransitioning());
    // Once the transition is over nothing may hold the old scene; a reference cycle, or a view
    // that kept it, would show here.
    QVERIFY(oldScene.expired());
}

void tst_FlappyBirdScene::nodeCountStaysBounded()
{
    Game game = startGame(QSize(800, 600));
    game.makeBirdPipeProof();
    int highest = 0;
    // Ten minutes of play, with the node count sampled once a second.
    for (int second = 0; second < 10 * 60; ++second) {
        game.steps(60);
        highest = std::max(highest, game.scene->subtreeNodeCount());
    }
    QVERIFY(!game.scene->gameOver);
    // Two pairs on screen at most: stars, clouds, cacti, pairs and banners
    // all leave; a point for nearly every pair.
    QVERIFY2(highest < 130, qPrintable(QString::number(highest)));
    // At one pair every two seconds, 600 seconds make about 300 pairs; the last ones have not
    // reached the bird yet, so 290 leaves some slack.
    QVERIFY2(game.scene->score >= 290, qPrintable(QString::number(game.scene->score)));
}

void tst_FlappyBirdScene::lowSceneSpawnsNoPipes()
{
    // A gap of 150 points does not fit into a height of 100, so there is no valid place for its
    // centre.
    Game game = startGame(QSize(400, 100));
    for (int second = 0; second < 10; ++second) {
        game.steps(60);
        // The timer comes due five times in these ten seconds, and each time nothing may be added.
        QCOMPARE(game.named("pipePair").size(), size_t(0));
    }
    QVERIFY(!game.scene->gameOver);
    // The timer has to go on while no pair fits, or none would come after the scene grows.
    QVERIFY(game.scene->pipeTimer->isValid());
    // Once the scene is tall enough again, pairs come back.
    game.view->resize(400, 300);
    // The last firing was at 10 s, so these two seconds contain exactly the one at 12 s. At height
    // 300 the centre may lie from 75 to 225.
    game.steps(2 * 60);
    QCOMPARE(game.named("pipePair").size(), size_t(1));
}

void tst_FlappyBirdScene::renderedFrames()
{
    Game game = startGame(QSize(800, 600));
    // The first pair comes at 2 s and then moves left at 200 points per second. After 220 steps it
    // has covered about 333 points and stands well inside the picture, while the second pair is
    // not due until step 240.
    game.steps(3 * 60 + 40);
    // Flapping shortly before the picture lifts the bird off the ground.
    game.scene->flap();
    game.steps(10);
    QCOMPARE(game.named("pipePair").size(), size_t(1));

    QImage frame = game.view->grab().toImage();
    doveraz::test::maybeSaveScreenshot(game.view.get(), QStringLiteral("game-playing.png"));
    const QPointF bird = game.scene->bird->position();
    const auto pipe = game.named("pipePair").front()->children().front();
    const QPointF pipeCentre = pipe->convertToScene(QPointF(0, 0));
    // Half the scene height above the pipe's centre is its upper end; 20 points less lands inside
    // the pipe and off its border.
    const QPointF pipeTop(pipeCentre.x(), pipeCentre.y() + 600 / 2 - 20);
    // Image rows count down from the top and scene y counts up, so y = 0 is row 599. One pixel is
    // taken for each scene point.
    auto pixel = [&frame](QPointF scenePoint) { return frame.pixelColor(int(scenePoint.x()), 600 - 1 - int(scenePoint.y())); };
    QCOMPARE(pixel(pipeTop), QColor(Qt::green));
    QVERIFY(pixel(bird) != game.scene->backgroundColor());

    for (int i = 0; i < 20 * 60 && !game.scene->gameOver; ++i)
        game.steps(1);
    QVERIFY(game.scene->gameOver);
    frame = game.view->grab().toImage();
    doveraz::test::maybeSaveScreenshot(game.view.get(), QStringLiteral("game-over.png"));
    // Red text around the middle.
    bool red = false;
    for (int x = 300; x < 500 && !red; ++x) {
        // A row 12 pixels above the label's position at mid height. Where the strokes fall depends
        // on the font, so the columns are searched until one is clearly red; the loose limits
        // accept softened edges.
        const QColor c = frame.pixelColor(x, 300 - 12);
        red = c.red() > 200 && c.green() < 60 && c.blue() < 60;
    }
    QVERIFY(red);
}

DOVERAZ_TEST_MAIN(tst_FlappyBirdScene)
#include "tst_FlappyBirdScene.moc"
