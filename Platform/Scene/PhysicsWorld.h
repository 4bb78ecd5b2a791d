#pragma once

#include "Platform/Scene/PhysicsContact.h"

#include <QPointF>
#include <QtGlobal>

#include <set>
#include <utility>

namespace doveraz {

class SceneNode;

// The simulation of one scene: gravity on dynamic bodies, one-sided blocking
// (a dynamic body is pushed out of what its collision mask names, along the
// shorter axis, and loses its speed along that axis) and contact-begin calls.
// Gravity is in metres per second squared; positions are in points.
class PhysicsWorld
{
public:
    static constexpr double pointsPerMetre = 100.0;

    QPointF gravity() const { return m_gravity; }
    void setGravity(QPointF gravity) { m_gravity = gravity; }
    // 0 freezes the simulation.
    double speed() const { return m_speed; }
    void setSpeed(double speed) { m_speed = speed; }
    void setContactDelegate(PhysicsContactDelegate *delegate) { m_delegate = delegate; }
    PhysicsContactDelegate *contactDelegate() const { return m_delegate; }

    // One step of dt seconds (before the world's speed) over the bodies of
    // root's tree.
    void step(SceneNode &root, double dt);

private:
    QPointF m_gravity{0.0, -9.8};
    double m_speed = 1.0;
    PhysicsContactDelegate *m_delegate = nullptr;
    // Pairs of body serials (lower first) that overlapped in the last step.
    std::set<std::pair<quint64, quint64>> m_touching;
};

} // namespace doveraz
