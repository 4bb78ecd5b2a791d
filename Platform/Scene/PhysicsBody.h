#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QtGlobal>

namespace doveraz {

class SceneNode;

// An axis-aligned rectangle centred on its node (the node's rotation is not
// applied). Velocities are in points per second; impulses and masses are in
// the world's metric units (see PhysicsWorld). Masks work bitwise: two bodies
// touch when either one's category meets the other's contact-test mask; a
// dynamic body is stopped by another when its collision mask meets the
// other's category.
class PhysicsBody
{
public:
    static constexpr quint32 allBits = 0xFFFFFFFF;
    // Every body weighs the same. With the world's 100 points per metre an
    // upward impulse I then lifts a body I * I / (2 |g|) points against
    // gravity g in 0.1 I / |g| seconds: 40 under g = -10 is an 80-point hop
    // in 0.4 s.
    static constexpr double defaultMass = 10.0;

    explicit PhysicsBody(QSizeF size);

    QSizeF size() const { return m_size; }
    bool isDynamic() const { return m_dynamic; }
    void setDynamic(bool dynamic) { m_dynamic = dynamic; }
    double mass() const { return m_mass; }
    void setMass(double mass) { m_mass = mass; }
    QPointF velocity() const { return m_velocity; }
    void setVelocity(QPointF velocity) { m_velocity = velocity; }
    // Changes the velocity at once by impulse / mass (in metres per second),
    // shown in points per second. Static bodies do not move.
    void applyImpulse(QPointF impulse);

    quint32 categoryBitMask() const { return m_category; }
    void setCategoryBitMask(quint32 mask) { m_category = mask; }
    quint32 contactTestBitMask() const { return m_contactTest; }
    void setContactTestBitMask(quint32 mask) { m_contactTest = mask; }
    quint32 collisionBitMask() const { return m_collision; }
    void setCollisionBitMask(quint32 mask) { m_collision = mask; }

    SceneNode *node() const { return m_node; }
    // The rectangle in the scene's coordinates, through every parent's move.
    QRectF sceneRect() const;
    // Tells bodies apart across steps, even when memory is reused.
    quint64 serial() const { return m_serial; }

    // Only a node makes one: a body is attached by the node it is given to.
    class NodeKey
    {
        friend class SceneNode;
        NodeKey() = default;
    };
    void attach(SceneNode *node, NodeKey) { m_node = node; }

private:

    QSizeF m_size;
    bool m_dynamic = true;
    double m_mass = defaultMass;
    QPointF m_velocity;
    quint32 m_category = allBits;
    quint32 m_contactTest = 0;
    quint32 m_collision = allBits;
    SceneNode *m_node = nullptr;
    quint64 m_serial;
};

} // namespace doveraz
