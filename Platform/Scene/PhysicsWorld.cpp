/*
 * Moves and collides the bodies below a root node, one step at a time. A step gathers the bodies,
 * moves the dynamic ones and measures their rectangles, then compares pairs, noting new contacts
 * and pushing blocked bodies out. Contact handlers run last, once the step has finished moving
 * bodies. The set of touching pairs carries over to the next step, so a lasting overlap is
 * reported once.
 */
#include "Platform/Scene/PhysicsWorld.h"

#include "Platform/Scene/PhysicsBody.h"
#include "Platform/Scene/SceneNode.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace doveraz {

namespace {

struct BodyEntry
{
    std::shared_ptr<SceneNode> node; // keeps the body alive through the handlers
    PhysicsBody *body;
    QRectF rect;
};

// Parents are listed before their children, so a child's rectangle is measured after its parent
// has moved.
void collectBodies(const std::shared_ptr<SceneNode> &node, std::vector<BodyEntry> &out)
{
    if (PhysicsBody *body = node->physicsBody())
        out.push_back({node, body, QRectF()});
    for (const auto &child : node->children())
        collectBodies(child, out);
}

// Strictly overlapping: rectangles that only share an edge do not touch.
// (QRectF's top() is the lower y here, since our y axis points up.)
bool overlaps(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

bool wantsContact(const PhysicsBody &a, const PhysicsBody &b)
{
    return (a.categoryBitMask() & b.contactTestBitMask()) || (b.categoryBitMask() & a.contactTestBitMask());
}

} // namespace

void PhysicsWorld::step(SceneNode &root, double dt)
{
    // A paused world returns before the touching pairs are replaced, so an overlap that lasts
    // through the pause is not reported again.
    const double scaled = dt * m_speed;
    if (scaled <= 0.0)
        return;

    std::vector<BodyEntry> bodies;
    for (const auto &child : root.children())
        collectBodies(child, bodies);

    const QPointF gravity = m_gravity * pointsPerMetre;
    for (BodyEntry &entry : bodies) {
        PhysicsBody &body = *entry.body;
        if (body.isDynamic()) {
            // The move uses the new velocity: from rest, with gravity -9.8 and a step of 1/60 s,
            // that is about -16.3 points per second and a move of -0.27 points.
            body.setVelocity(body.velocity() + gravity * scaled);
            // Moves in the parent's coordinates; dynamic bodies sit on
            // unrotated parents.
            entry.node->setPosition(entry.node->position() + body.velocity() * scaled);
        }
        entry.rect = body.sceneRect();
    }

    std::set<std::pair<quint64, quint64>> touching;
    std::vector<std::pair<size_t, size_t>> begun;
    for (size_t i = 0; i < bodies.size(); ++i) {
        if (!bodies[i].body->isDynamic())
            continue;
        for (size_t j = 0; j < bodies.size(); ++j) {
            if (i == j)
                continue;
            BodyEntry &a = bodies[i];
            BodyEntry &b = bodies[j];
            if (!overlaps(a.rect, b.rect))
                continue;
            // A pair of dynamic bodies is met twice; its contact counts once.
            if ((!b.body->isDynamic() || i < j) && wantsContact(*a.body, *b.body)) {
                const quint64 sa = a.body->serial();
                const quint64 sb = b.body->serial();
                const std::pair<quint64, quint64> key(std::min(sa, sb), std::max(sa, sb));
                // Recorded from the overlap before the push below: a body resting on a floor sinks
                // in and is pushed out each step, yet stays one contact.
                if (touching.insert(key).second && !m_touching.count(key))
                    begun.emplace_back(i, j);
            }
            if (a.body->collisionBitMask() & b.body->categoryBitMask()) {
                const double overlapX = std::min(a.rect.right(), b.rect.right()) - std::max(a.rect.left(), b.rect.left());
                const double overlapY = std::min(a.rect.bottom(), b.rect.bottom()) - std::max(a.rect.top(), b.rect.top());
                QPointF push;
                QPointF velocity = a.body->velocity();
                // An overlap 20 wide and 3 high pushes by 3 along y; equal overlaps also go along
                // y.
                if (overlapX < overlapY) {
                    push.setX(a.rect.center().x() < b.rect.center().x() ? -overlapX : overlapX);
                    velocity.setX(0);
                } else {
                    push.setY(a.rect.center().y() < b.rect.center().y() ? -overlapY : overlapY);
                    velocity.setY(0);
                }
                a.body->setVelocity(velocity);
                a.node->setPosition(a.node->position() + push);
                // Keeps the rectangle in line with the node for the pairs still to be compared.
                a.rect.translate(push);
            }
        }
    }
    m_touching = std::move(touching);

    // The pairs are remembered even without a delegate, so one set later is not told of overlaps
    // already under way.
    if (!m_delegate)
        return;
    for (const auto &[i, j] : begun) {
        PhysicsContact contact;
        contact.bodyA = bodies[i].body;
        contact.bodyB = bodies[j].body;
        m_delegate->didBegin(contact);
    }
}

} // namespace doveraz
