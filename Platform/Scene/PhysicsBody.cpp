/*
 * Numbers each body as it is built, turns impulses into velocity, and places the body's rectangle
 * around its node.
 */
#include "Platform/Scene/PhysicsBody.h"

#include "Platform/Scene/PhysicsWorld.h"
#include "Platform/Scene/SceneNode.h"

#include <atomic>

namespace doveraz {

namespace {
std::atomic<quint64> nextSerial{1};
}

PhysicsBody::PhysicsBody(QSizeF size)
    : m_size(size)
    , m_serial(nextSerial++)
{
}

void PhysicsBody::applyImpulse(QPointF impulse)
{
    // An impulse of 40 on mass 10 adds 4 metres, or 400 points, per second.
    if (!m_dynamic || m_mass <= 0.0)
        return;
    m_velocity += impulse / m_mass * PhysicsWorld::pointsPerMetre;
}

QRectF PhysicsBody::sceneRect() const
{
    // A body without a node is centred on the origin.
    const QPointF centre = m_node ? m_node->convertToScene(QPointF(0, 0)) : QPointF();
    return QRectF(centre.x() - m_size.width() / 2, centre.y() - m_size.height() / 2, m_size.width(), m_size.height());
}

} // namespace doveraz
