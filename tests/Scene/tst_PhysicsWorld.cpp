/*
 * Runs small scenes of box bodies through fixed steps of 1/60 s and checks where they end up, how
 * fast they still move and which contacts were reported. Each test builds a World, whose scene has
 * no gravity unless the test sets it, adds nodes made by boxNode and then calls steps. The scene
 * moves the bodies and reports to the RecordingDelegate, which keeps the category pairs that the
 * tests count. The expected positions are worked out step by step, so a change of step length,
 * speed or box size means working them out again.
 */
#include "Platform/Scene/PhysicsBody.h"
#include "Platform/Scene/PhysicsWorld.h"
#include "Platform/Scene/Scene.h"
#include "Platform/Scene/SceneAction.h"
#include "support/TestMain.h"

#include <cmath>
#include <functional>

using namespace doveraz;

namespace {

constexpr double step = 1.0 / 60;

class RecordingDelegate : public PhysicsContactDelegate
{
public:
    // Records the pair before calling onContact, so a handler that changes the scene cannot spoil
    // the entry of its own contact.
    void didBegin(const PhysicsContact &contact) override
    {
        contacts.push_back({contact.bodyA->categoryBitMask(), contact.bodyB->categoryBitMask()});
        // Most tests set no handler, and calling an empty std::function throws.
        if (onContact)
            onContact(contact);
    }
    std::vector<std::pair<quint32, quint32>> contacts;
    std::function<void(const PhysicsContact &)> onContact;
};

// The position is the centre of the box: a width of 20 at x = 100 spans 90 to 110. The node takes
// over the body, so tests reach it through physicsBody() afterwards.
std::shared_ptr<SceneNode> boxNode(QPointF position, QSizeF size, bool dynamic, quint32 category, quint32 contactTest,
                                   quint32 collision)
{
    auto node = std::make_shared<SceneNode>();
    node->setPosition(position);
    auto body = std::make_unique<PhysicsBody>(size);
    body->setDynamic(dynamic);
    body->setCategoryBitMask(category);
    body->setContactTestBitMask(contactTest);
    body->setCollisionBitMask(collision);
    node->setPhysicsBody(std::move(body));
    return node;
}

struct World
{
    std::shared_ptr<Scene> scene = std::make_shared<Scene>(QSizeF(400, 400));
    RecordingDelegate delegate;

    World()
    {
        scene->physicsWorld().setGravity(QPointF(0, 0));
        // The physics world is given the address of this member, so a World is used where it was
        // built and not copied.
        scene->physicsWorld().setContactDelegate(&delegate);
    }
    // Goes through the scene and not the physics world alone, so that actions run in these steps
    // too; staticBodyMovedByItsParent needs that.
    void steps(int count)
    {
        for (int i = 0; i < count; ++i)
            scene->advance(step, 0);
    }
};

} // namespace

// A slot with a _data twin runs once per row, and each run builds its own World, so no contacts
// carry over.
class tst_PhysicsWorld : public QObject
{
    Q_OBJECT

private slots:
    void masks_data();
    void masks();
    void pushOutAlongTheShorterAxis_data();
    void pushOutAlongTheShorterAxis();
    void contactBeginsOncePerOverlap();
    void staticBodyMovedByItsParent();
    void handlerMayRemoveANode();
    void impulseAndGravityUnits();
    void worldSpeedZeroFreezes();
};

void tst_PhysicsWorld::masks_data()
{
    // A dynamic body A moving right into a static B that it overlaps after one step.
    QTest::addColumn<quint32>("categoryA");
    QTest::addColumn<quint32>("contactA");
    QTest::addColumn<quint32>("collisionA");
    QTest::addColumn<quint32>("categoryB");
    QTest::addColumn<quint32>("contactB");
    QTest::addColumn<bool>("contact");
    QTest::addColumn<bool>("blocked");
    const quint32 all = PhysicsBody::allBits;
    QTest::newRow("defaults: blocked, no contact") << all << 0u << all << all << 0u << false << true;
    QTest::newRow("A tests B's category") << 1u << 6u << 2u << 2u << 0u << true << true;
    // B's test mask alone is enough for a contact (1 & 1), while A's collision mask of 0 lets it
    // pass through.
    QTest::newRow("B tests A's category") << 1u << 0u << 0u << 4u << 1u << true << false;
    QTest::newRow("bits do not meet") << 1u << 4u << 4u << 2u << 8u << false << false;
    QTest::newRow("edge of all bits against the bird") << 1u << 6u << 2u << all << 0u << true << true;
    // masks() gives B a collision mask of all bits, yet A is not stopped, as its own mask is 0.
    QTest::newRow("collision is one-sided: B's mask plays no part") << 1u << 0u << 0u << 2u << 0u << false << false;
}

void tst_PhysicsWorld::masks()
{
    QFETCH(quint32, categoryA);
    QFETCH(quint32, contactA);
    QFETCH(quint32, collisionA);
    QFETCH(quint32, categoryB);
    QFETCH(quint32, contactB);
    QFETCH(bool, contact);
    QFETCH(bool, blocked);
    World world;
    auto a = boxNode(QPointF(100, 100), QSizeF(20, 20), true, categoryA, contactA, collisionA);
    auto b = boxNode(QPointF(118, 100), QSizeF(10, 40), false, categoryB, contactB, PhysicsBody::allBits);
    a->physicsBody()->setVelocity(QPointF(120, 0)); // 2 points a step
    world.scene->addChild(a);
    world.scene->addChild(b);
    // A's right edge goes from 110 to 112 and then 114, which is 1 past B's left edge at 113. A
    // blocked A is put back to x = 103 and stands still in the third step; an unblocked one goes
    // on to 106.
    world.steps(3);
    QCOMPARE(world.delegate.contacts.size(), size_t(contact ? 1 : 0));
    // The pair comes as A then B, also in the row where only B's mask asks for the contact.
    if (contact)
        QCOMPARE(world.delegate.contacts.front(), std::make_pair(categoryA, categoryB));
    if (blocked) {
        // Pushed back to B's left side, its speed along x gone.
        QCOMPARE(a->position().x(), 103.0);
        QCOMPARE(a->physicsBody()->velocity(), QPointF(0, 0));
    } else {
        QCOMPARE(a->position().x(), 106.0);
        QCOMPARE(a->physicsBody()->velocity(), QPointF(120, 0));
    }
    QCOMPARE(b->position(), QPointF(118, 100));
}

void tst_PhysicsWorld::pushOutAlongTheShorterAxis_data()
{
    QTest::addColumn<QPointF>("start");
    QTest::addColumn<QPointF>("velocity");
    QTest::addColumn<QPointF>("rest");
    QTest::addColumn<QPointF>("restVelocity");
    // B: a static 100 x 20 floor centred at (200, 100), top at y = 110.
    QTest::newRow("falling onto the top") << QPointF(200, 125) << QPointF(30, -600) << QPointF(200.5, 120) << QPointF(30, 0);
    QTest::newRow("rising into the bottom") << QPointF(200, 75) << QPointF(0, 600) << QPointF(200, 80) << QPointF(0, 0);
    // After the step A's right edge is at 155, 5 past the floor's left side at 150. The overlap
    // along y is 20, so A leaves along x and rests at 140.
    QTest::newRow("running into the left side") << QPointF(135, 100) << QPointF(600, 0) << QPointF(140, 100) << QPointF(0, 0);
    QTest::newRow("running into the right side") << QPointF(265, 100) << QPointF(-600, 0) << QPointF(260, 100) << QPointF(0, 0);
}

void tst_PhysicsWorld::pushOutAlongTheShorterAxis()
{
    QFETCH(QPointF, start);
    QFETCH(QPointF, velocity);
    QFETCH(QPointF, rest);
    QFETCH(QPointF, restVelocity);
    World world;
    auto a = boxNode(start, QSizeF(20, 20), true, 1, 0, PhysicsBody::allBits);
    a->physicsBody()->setVelocity(velocity);
    auto floor = boxNode(QPointF(200, 100), QSizeF(100, 20), false, 2, 0, 0);
    world.scene->addChild(a);
    world.scene->addChild(floor);
    // In the first row the step takes A to (200.5, 115), its bottom 5 below the floor's top. The
    // overlap is 5 along y against 59.5 along x, so A goes up to y = 120 and loses its speed along
    // y but keeps the 30 along x.
    world.steps(1);
    QCOMPARE(a->position(), rest);
    QCOMPARE(a->physicsBody()->velocity(), restVelocity);
}

void tst_PhysicsWorld::contactBeginsOncePerOverlap()
{
    // A passes through B (no blocking), comes back, passes again: one begin
    // per entry, none while it stays inside.
    World world;
    auto a = boxNode(QPointF(50, 100), QSizeF(10, 10), true, 1, 2, 0);
    auto b = boxNode(QPointF(100, 100), QSizeF(20, 20), false, 2, 0, 0);
    world.scene->addChild(a);
    world.scene->addChild(b);
    // 5 points a step: the centre of A goes from 50 to 150 in 20 steps and overlaps B between 85
    // and 115.
    a->physicsBody()->setVelocity(QPointF(300, 0));
    world.steps(20); // through and out the other side
    QCOMPARE(world.delegate.contacts.size(), size_t(1));
    a->physicsBody()->setVelocity(QPointF(-300, 0));
    world.steps(20);
    QCOMPARE(world.delegate.contacts.size(), size_t(2));
    // Put inside B without travelling there. The last pass ended outside, at x = 50, so this
    // counts as a new entry, and 30 steps at rest add no more.
    a->setPosition(QPointF(100, 100));
    a->physicsBody()->setVelocity(QPointF(0, 0));
    world.steps(30);
    QCOMPARE(world.delegate.contacts.size(), size_t(3));
}

void tst_PhysicsWorld::staticBodyMovedByItsParent()
{
    // A static body inside a container moved by an action meets a body that
    // stands still: its place in the scene counts, not its own position.
    World world;
    auto resting = boxNode(QPointF(100, 100), QSizeF(10, 10), true, 1, 2, 0);
    auto container = std::make_shared<SceneNode>();
    auto wall = boxNode(QPointF(300, 100), QSizeF(10, 100), false, 2, 0, 0);
    container->addChild(wall);
    world.scene->addChild(resting);
    world.scene->addChild(container);
    container->run(SceneAction::moveBy(QPointF(-400, 0), 2.0));
    world.steps(54); // 180 points: the wall's left edge reaches x = 115
    QCOMPARE(world.delegate.contacts.size(), size_t(0));
    // The wall's left edge meets the resting body's right edge at x = 105 after 57 steps, so the
    // overlap starts within these six.
    world.steps(6);
    QCOMPARE(world.delegate.contacts.size(), size_t(1));
    // Only the container moved. Judged by this position the wall would still be far from the
    // resting body.
    QCOMPARE(wall->position(), QPointF(300, 100));
}

void tst_PhysicsWorld::handlerMayRemoveANode()
{
    // Two contacts in one step; the first handler removes the node of the
    // second contact's body, which must still be readable.
    World world;
    // The test mask 6 covers both categories, 2 and 4.
    auto a = boxNode(QPointF(100, 100), QSizeF(10, 10), true, 1, 6, 0);
    auto first = boxNode(QPointF(100, 100), QSizeF(20, 20), false, 2, 0, 0);
    auto second = boxNode(QPointF(100, 100), QSizeF(20, 20), false, 4, 0, 0);
    world.scene->addChild(a);
    world.scene->addChild(first);
    world.scene->addChild(second);
    // The handler outlives the step, so it holds the node weakly; with a shared pointer in it the
    // node could not expire below.
    std::weak_ptr<SceneNode> weakSecond = second;
    second.reset();
    world.delegate.onContact = [weakSecond](const PhysicsContact &) {
        if (auto node = weakSecond.lock())
            node->removeFromParent();
    };
    world.steps(1);
    QCOMPARE(world.delegate.contacts.size(), size_t(2));
    QVERIFY(weakSecond.expired());
    // The overlap with the first box goes on and the second box is gone, so nothing new begins.
    world.steps(1);
    QCOMPARE(world.delegate.contacts.size(), size_t(2));
}

void tst_PhysicsWorld::impulseAndGravityUnits()
{
    World world;
    world.scene->physicsWorld().setGravity(QPointF(0, -10));
    auto a = boxNode(QPointF(100, 100), QSizeF(10, 10), true, 1, 0, 0);
    world.scene->addChild(a);
    PhysicsBody &body = *a->physicsBody();
    body.applyImpulse(QPointF(0, 40));
    // An impulse acts at once, before a step: it is divided by the mass and turned from metres
    // into points.
    QCOMPARE(body.velocity(), QPointF(0, 40 / PhysicsBody::defaultMass * PhysicsWorld::pointsPerMetre));
    world.steps(1);
    // 400 is the speed left by the impulse, in points a second; gravity is given in metres and
    // takes its share for one step.
    QCOMPARE(body.velocity().y(), 400 - 10 * PhysicsWorld::pointsPerMetre * step);

    // A body that is not dynamic takes neither impulse nor gravity. Its speed is cleared first so
    // that what is left from above does not count.
    body.setDynamic(false);
    body.setVelocity(QPointF(0, 0));
    body.applyImpulse(QPointF(0, 40));
    QCOMPARE(body.velocity(), QPointF(0, 0));
    const QPointF at = a->position();
    world.steps(10);
    QCOMPARE(a->position(), at);
}

void tst_PhysicsWorld::worldSpeedZeroFreezes()
{
    World world;
    world.scene->physicsWorld().setGravity(QPointF(0, -10));
    auto a = boxNode(QPointF(100, 100), QSizeF(10, 10), true, 1, 2, 0);
    auto b = boxNode(QPointF(100, 100), QSizeF(10, 10), false, 2, 0, 0);
    world.scene->addChild(a);
    world.scene->addChild(b);
    // The boxes overlap from the start and A tests B's category, so at normal speed the first step
    // would report a contact and gravity would pull A down.
    world.scene->physicsWorld().setSpeed(0);
    world.steps(30);
    QCOMPARE(a->position(), QPointF(100, 100));
    QCOMPARE(world.delegate.contacts.size(), size_t(0));
}

DOVERAZ_TEST_MAIN(tst_PhysicsWorld)
#include "tst_PhysicsWorld.moc"
