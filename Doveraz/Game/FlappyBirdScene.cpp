/*
 * Runs a side-scrolling game in which a bird flaps through gaps between pipes. didMove builds the
 * scene when a view presents it and starts the sources of new nodes: a repeating timer for pipes,
 * endless actions for clouds and cacti. A press flaps until gameOver is set; a contact adds a
 * point or calls endGame, which freezes the scene. After that a press presents a new scene, and
 * willMove stops the old one's timer. Nodes that cross the scene remove themselves at the end of
 * their travel.
 */
#include "Doveraz/Game/FlappyBirdScene.h"

#include "Platform/Scene/PhysicsBody.h"
#include "Platform/Scene/SceneAction.h"
#include "Platform/Scene/SceneRandom.h"
#include "Platform/Scene/SceneTransition.h"
#include "Platform/Scene/SceneView.h"
#include "Platform/Scene/ShapeNode.h"
#include "Platform/Scene/TextureAtlas.h"

#include <cmath>
#include <numbers>

namespace doveraz {

namespace {

// U+FE0F asks for the emoji form of U+2601, which can otherwise be drawn as a plain text symbol.
const QString cloudText = QStringLiteral("\u2601\uFE0F");
const QString cactusText = QStringLiteral("\U0001F335");

double random(double low, double high)
{
    return SceneRandom::shared().uniform(low, high);
}

std::shared_ptr<LabelNode> makeLabel(const QString &text, const QString &fontName, double size, const QColor &color)
{
    auto label = std::make_shared<LabelNode>(text, fontName);
    label->setFontSize(size);
    label->setFontColor(color);
    return label;
}

std::unique_ptr<PhysicsBody> staticBody(QSizeF size, quint32 category)
{
    auto body = std::make_unique<PhysicsBody>(size);
    body->setDynamic(false);
    body->setCategoryBitMask(category);
    return body;
}

// A drifting emoji, or a plain shape of about its size where no installed
// font draws it.
std::shared_ptr<SceneNode> makeEmoji(const QString &text, double fontSize, QSizeF fallbackSize, const QColor &fallbackColor)
{
    if (LabelNode::canShow(text))
        return makeLabel(text, QString(), fontSize, Qt::white);
    // Half the shorter side as corner radius rounds the ends fully: 56 x 28 gets a radius of 14.
    auto shape = ShapeNode::rectangle(fallbackSize, std::min(fallbackSize.width(), fallbackSize.height()) / 2);
    shape->setFillColor(fallbackColor);
    shape->setStrokeColor(Qt::transparent);
    return shape;
}

} // namespace

FlappyBirdScene::FlappyBirdScene()
    : Scene()
{
}

FlappyBirdScene::FlappyBirdScene(QSizeF size)
    : Scene(size)
{
}

void FlappyBirdScene::didMove(SceneView &view)
{
    setBackgroundColor(QColor::fromRgbF(0.1f, 0.12f, 0.18f, 1.0f));
    addStars(80);

    physicsWorld().setGravity(QPointF(0, -10));
    physicsWorld().setContactDelegate(this);

    // The flag and both speeds are the state that endGame changes to freeze the game.
    gameOver = false;
    physicsWorld().setSpeed(1);
    setSpeed(1);
    score = 0;

    scoreLabel = makeLabel(QStringLiteral("0"), QStringLiteral("AvenirNext-Bold"), 32, Qt::white);
    scoreLabel->setPosition(QPointF(0.5 * width(), 0.88 * height()));
    scoreLabel->setZPosition(50);
    addChild(scoreLabel);

    const TextureAtlas atlas(QStringLiteral("Tovik"));
    const QImage up = atlas.textureNamed(QStringLiteral("tovik_up"));
    const QImage down = atlas.textureNamed(QStringLiteral("tovik_down"));
    bird = std::make_shared<SpriteNode>(down, QSizeF(50, 50));
    bird->setName(QStringLiteral("bird"));
    bird->setPosition(QPointF(0.3 * width(), 0.5 * height()));
    bird->setZPosition(10);
    auto birdBody = std::make_unique<PhysicsBody>(QSizeF(50, 50));
    birdBody->setCategoryBitMask(birdCategory);
    // The bird reports contacts with pipes and score strips but collides with the pipe bit only,
    // so it passes through a strip and still scores.
    birdBody->setContactTestBitMask(pipeCategory | scoreCategory);
    birdBody->setCollisionBitMask(pipeCategory);
    bird->setPhysicsBody(std::move(birdBody));
    addChild(bird);
    std::vector<QImage> frames{down, up};
    bird->run(SceneAction::repeatForever(SceneAction::animate(frames, 0.2)));

    // The edges keep the default masks, so their category shares the pipe bit.
    auto lowerEdge = std::make_shared<SceneNode>();
    lowerEdge->setName(QStringLiteral("edge"));
    lowerEdge->setPhysicsBody(staticBody(QSizeF(width(), 1), PhysicsBody::allBits));
    addChild(lowerEdge);
    auto upperEdge = std::make_shared<SceneNode>();
    upperEdge->setName(QStringLiteral("edge"));
    upperEdge->setPosition(QPointF(0, height()));
    upperEdge->setPhysicsBody(staticBody(QSizeF(width(), 1), PhysicsBody::allBits));
    addChild(upperEdge);

    auto ground = std::make_shared<SpriteNode>(QColor::fromRgbF(0.6f, 0.4f, 0.2f), QSizeF(width(), groundHeight));
    ground->setName(QStringLiteral("ground"));
    ground->setPosition(QPointF(0.5 * width(), groundHeight / 2));
    // Drawing order from back to front: stars -3, ground -2, clouds and cacti -1, bird 10, score
    // 50, squawk 80, game over texts 100.
    ground->setZPosition(-2);
    addChild(ground);

    // The timer runs on the view's clock, so the scene's speed does not touch
    // it; it holds the scene weakly.
    const std::weak_ptr<SceneNode> weakScene = weak_from_this();
    pipeTimer = view.clock().scheduleRepeating(2.0, [weakScene] {
        if (const auto scene = std::static_pointer_cast<FlappyBirdScene>(weakScene.lock()))
            scene->spawnPipes();
    });

    runSpawner(&FlappyBirdScene::spawnCloud);
    runSpawner(&FlappyBirdScene::spawnCactus);
}

// Repeats spawn, then a wait, so the first node comes before any waiting. The scene runs this
// action itself, so a strong pointer in it would keep the scene alive in a cycle. The scene must
// already be owned by a shared_ptr, or the weak pointer stays empty and nothing spawns.
void FlappyBirdScene::runSpawner(void (FlappyBirdScene::*spawn)())
{
    const std::weak_ptr<SceneNode> weakScene = weak_from_this();
    std::vector<SceneAction> steps{SceneAction::run([weakScene, spawn] {
                                       if (const auto scene = std::static_pointer_cast<FlappyBirdScene>(weakScene.lock()))
                                           (scene.get()->*spawn)();
                                   }),
                                   SceneAction::wait(3.0, 2.0)};
    run(SceneAction::repeatForever(SceneAction::sequence(std::move(steps))));
}

void FlappyBirdScene::willMove(SceneView &)
{
    if (pipeTimer)
        pipeTimer->invalidate();
    pipeTimer.reset();
}

void FlappyBirdScene::addStars(int count)
{
    for (int i = 0; i < count; ++i) {
        auto star = ShapeNode::circle(random(1, 3));
        star->setName(QStringLiteral("star"));
        star->setFillColor(Qt::white);
        star->setStrokeColor(Qt::transparent);
        // Separate statements fix the order of draws from the shared generator; C++ leaves the
        // order of function arguments open.
        const double x = random(0, width());
        const double y = random(0.5 * height(), height());
        star->setPosition(QPointF(x, y));
        star->setZPosition(-3);
        star->setAlpha(random(0.3, 1));
        addChild(star);
        const double fadeOut = random(0.5, 1.5);
        const double fadeIn = random(0.5, 1.5);
        // Drawn once per star, so each star keeps its own cycle of 1.5 to 5 seconds and they
        // twinkle out of step.
        const double rest = random(0.5, 2);
        std::vector<SceneAction> twinkle{SceneAction::fadeAlphaTo(0.2, fadeOut), SceneAction::fadeAlphaTo(1, fadeIn),
                                         SceneAction::wait(rest)};
        star->run(SceneAction::repeatForever(SceneAction::sequence(std::move(twinkle))));
    }
}

void FlappyBirdScene::flap()
{
    if (!bird || !bird->physicsBody())
        return;
    PhysicsBody &body = *bird->physicsBody();
    // Stops the fall first, so a flap has the same effect at any falling speed and quick flaps do
    // not add up.
    body.setVelocity(QPointF(0, 0));
    const double g = physicsWorld().gravity().y();
    // sqrt(2 * g * rise) is the launch speed that climbs by rise against gravity g, here with a
    // tenth of the scene's height. At gravity -10 and height 600 this gives sqrt(1200), about
    // 34.6; as an impulse it equals the speed only for a mass of one.
    body.applyImpulse(QPointF(0, std::sqrt(2 * std::abs(g) * height() / 10)));
}

void FlappyBirdScene::spawnPipes()
{
    const double w = width();
    const double h = height();
    // No room for the gap: no pair until the scene is tall enough again.
    if (h < minimumPipeSceneHeight)
        return;
    const double gapCentre = random(75, h - 75);

    auto makePipe = [h](QPointF position) {
        auto pipe = ShapeNode::rectangle(QSizeF(60, h), 8);
        pipe->setName(QStringLiteral("pipe"));
        pipe->setFillColor(Qt::green);
        pipe->setStrokeColor(Qt::transparent);
        pipe->setPosition(position);
        pipe->setPhysicsBody(staticBody(QSizeF(60, h), pipeCategory));
        return pipe;
    };
    // Each pipe is as tall as the scene, so it reaches past the border wherever the gap lies. With
    // h 600 and gapCentre 300 the centres are at -75 and 675, the facing ends at 225 and 375: a
    // gap of 150.
    auto lower = makePipe(QPointF(w + 30, gapCentre - 75 - h / 2));
    auto upper = makePipe(QPointF(w + 30, gapCentre + 75 + h / 2));
    upper->setZRotation(std::numbers::pi);

    auto pair = std::make_shared<SceneNode>();
    pair->setName(QStringLiteral("pipePair"));
    pair->addChild(lower);
    pair->addChild(upper);

    auto strip = std::make_shared<SceneNode>();
    strip->setName(QStringLiteral("scoreStrip"));
    strip->setPosition(QPointF(w + 30, h / 2));
    auto stripBody = staticBody(QSizeF(1, h), scoreCategory);
    // The strip is a child of the pair and travels with it, in the middle of the pipes; it only
    // reports the bird and pushes nothing.
    stripBody->setContactTestBitMask(birdCategory);
    stripBody->setCollisionBitMask(0);
    strip->setPhysicsBody(std::move(stripBody));
    pair->addChild(strip);

    addChild(pair);
    // The pipes' centre goes from w + 30 to -30, just out of sight on both sides for a width of
    // 60. At 0.005 seconds per point the speed is 200 points per second for every scene width: 860
    // points take 4.3 seconds at w 800.
    std::vector<SceneAction> travel{SceneAction::moveBy(QPointF(-(w + 60), 0), (w + 60) * 0.005), SceneAction::removeFromParent()};
    pair->run(SceneAction::sequence(std::move(travel)));
}

// Expects a node centred half its width beyond the right border and takes it as far beyond the
// left one. For a scene of 800 and a node of 56 it goes from 828 by -856 to -28, then is removed.
void FlappyBirdScene::driftAcross(SceneNode &node, double nodeWidth, double duration)
{
    std::vector<SceneAction> drift{SceneAction::moveBy(QPointF(-(width() + nodeWidth), 0), duration), SceneAction::removeFromParent()};
    node.run(SceneAction::sequence(std::move(drift)));
}

void FlappyBirdScene::spawnCloud()
{
    auto cloud = makeEmoji(cloudText, 40, QSizeF(56, 28), QColor(235, 240, 250));
    cloud->setName(QStringLiteral("cloud"));
    const double w = cloud->frame().width();
    const double y = random(0.25 * height(), 0.75 * height());
    cloud->setPosition(QPointF(width() + w / 2, y));
    cloud->setZPosition(-1);
    addChild(cloud);
    driftAcross(*cloud, w, random(8, 12));
}

void FlappyBirdScene::spawnCactus()
{
    auto cactus = makeEmoji(cactusText, 30, QSizeF(14, 34), QColor(60, 160, 70));
    cactus->setName(QStringLiteral("cactus"));
    const QRectF frame = cactus->frame();
    // Half the frame's height above the ground's top, so the cactus stands on it.
    cactus->setPosition(QPointF(width() + frame.width() / 2, groundHeight + frame.height() / 2));
    cactus->setZPosition(-1);
    addChild(cactus);
    driftAcross(*cactus, frame.width(), random(6, 10));
}

void FlappyBirdScene::handleContact(const PhysicsContact &contact)
{
    if (!contact.bodyA || !contact.bodyB)
        return;
    const quint32 a = contact.bodyA->categoryBitMask();
    const quint32 b = contact.bodyB->categoryBitMask();
    // The categories are compared whole, not bit by bit: an edge has all bits set, so touching it
    // neither ends the game nor scores. Either body may be the bird, hence both orders.
    if ((a == birdCategory && b == pipeCategory) || (a == pipeCategory && b == birdCategory)) {
        if (!gameOver)
            endGame();
        return;
    }
    PhysicsBody *strip = nullptr;
    if (a == birdCategory && b == scoreCategory)
        strip = contact.bodyB;
    else if (a == scoreCategory && b == birdCategory)
        strip = contact.bodyA;
    if (!strip)
        return;
    // Removing the strip makes each pair count once. Its body may go with the node, so strip is
    // not used after this.
    if (SceneNode *node = strip->node())
        node->removeFromParent();
    ++score;
    if (scoreLabel)
        scoreLabel->setText(QString::number(score));
    showSquawk();
}

void FlappyBirdScene::showSquawk()
{
    auto squawk = makeLabel(QStringLiteral("Squawk!"), QStringLiteral("AvenirNext-Bold"), 24, Qt::cyan);
    squawk->setName(QStringLiteral("squawk"));
    const double w = squawk->frame().width();
    squawk->setPosition(QPointF(width() + w / 2, 0.8 * height()));
    squawk->setZPosition(80);
    addChild(squawk);
    driftAcross(*squawk, w, 2.0);
}

void FlappyBirdScene::endGame()
{
    // Set first, so further pipe contacts do not add the labels again and the next press restarts.
    // The timer needs stopping by itself, because a scene speed of 0 halts only the actions.
    gameOver = true;
    if (pipeTimer)
        pipeTimer->invalidate();
    if (bird && bird->physicsBody())
        bird->physicsBody()->setDynamic(false);
    physicsWorld().setSpeed(0);
    setSpeed(0);

    gameOverLabel = makeLabel(QStringLiteral("Game Over"), QStringLiteral("AvenirNext-DemiBold"), 36, Qt::red);
    gameOverLabel->setName(QStringLiteral("gameOver"));
    gameOverLabel->setPosition(QPointF(0.5 * width(), 0.5 * height()));
    gameOverLabel->setZPosition(100);
    addChild(gameOverLabel);

    auto restart = makeLabel(QStringLiteral("Tap to Restart"), QStringLiteral("AvenirNext-Medium"), 20, Qt::white);
    restart->setName(QStringLiteral("restart"));
    restart->setPosition(QPointF(0.5 * width(), 0.5 * height() - 40));
    restart->setZPosition(100);
    addChild(restart);
}

void FlappyBirdScene::mouseDown(QPointF)
{
    if (!gameOver) {
        flap();
        return;
    }
    SceneView *presenter = view();
    if (!presenter)
        return;
    // A new scene starts with its own score, nodes and timer, so nothing here has to be reset. It
    // takes this scene's size before didMove places anything by it.
    auto next = std::make_shared<FlappyBirdScene>();
    next->setSize(size());
    next->setScaleMode(ScaleMode::ResizeFill);
    presenter->presentScene(next, SceneTransition::fade(1.0));
}

void FlappyBirdScene::didBegin(const PhysicsContact &contact)
{
    handleContact(contact);
}

// Nothing to do per frame: actions and the physics world move the nodes.
void FlappyBirdScene::update(double)
{
}

} // namespace doveraz
