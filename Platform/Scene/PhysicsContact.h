#pragma once

namespace doveraz {

class PhysicsBody;

// Two bodies that began to overlap in a step, named in no particular order.
struct PhysicsContact
{
    PhysicsBody *bodyA = nullptr;
    PhysicsBody *bodyB = nullptr;
};

// Told of each contact once, in the step in which the overlap begins. A
// handler may remove either node from the tree.
class PhysicsContactDelegate
{
public:
    virtual ~PhysicsContactDelegate() = default;
    virtual void didBegin(const PhysicsContact &contact) = 0;
};

} // namespace doveraz
