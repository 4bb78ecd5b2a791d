#pragma once

#include "Platform/Scene/SceneAction.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;

namespace doveraz {

class PhysicsBody;
class Scene;

// One node of a scene's tree. Coordinates are y up; a node's position is its
// centre in its parent's coordinates. Nodes are made with std::make_shared and
// owned by the tree: removing one from its parent frees it unless someone else
// holds it. Children may be added or removed while the tree is being stepped,
// from actions or contact handlers: each step works on a copy of the child list
// and keeps the nodes it visits alive.
class SceneNode : public std::enable_shared_from_this<SceneNode>
{
public:
    SceneNode();
    virtual ~SceneNode();
    SceneNode(const SceneNode &) = delete;
    SceneNode &operator=(const SceneNode &) = delete;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    QPointF position() const { return m_position; }
    void setPosition(QPointF position) { m_position = position; }
    // Drawing order among everything in the scene: a node's own z plus its parents'.
    double zPosition() const { return m_zPosition; }
    void setZPosition(double z) { m_zPosition = z; }
    // Counter-clockwise, in radians.
    double zRotation() const { return m_zRotation; }
    void setZRotation(double radians) { m_zRotation = radians; }
    // Multiplies into the children's alpha.
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha) { m_alpha = alpha; }
    // Rate of this node's actions and of every action below it: 0 freezes them.
    double speed() const { return m_speed; }
    void setSpeed(double speed) { m_speed = speed; }

    // Moves child here from wherever it was.
    void addChild(const std::shared_ptr<SceneNode> &child);
    void removeFromParent();
    const std::vector<std::shared_ptr<SceneNode>> &children() const { return m_children; }
    SceneNode *parent() const { return m_parent; }
    // The scene at the root of this node's tree, if any.
    Scene *scene();
    // The children whose name is name (not their descendants).
    std::vector<std::shared_ptr<SceneNode>> childrenNamed(const QString &name) const;
    // This node and everything below it.
    int subtreeNodeCount() const;

    PhysicsBody *physicsBody() const { return m_body.get(); }
    void setPhysicsBody(std::unique_ptr<PhysicsBody> body);

    // Starts action on this node. Whatever it does at its start (a run block,
    // a removal, a first texture) happens at once; the rest follows the clock.
    void run(const SceneAction &action);
    bool hasActions() const;
    void removeAllActions();

    // A local point in the scene's coordinates (y up), rotations included.
    QPointF convertToScene(QPointF local) const;
    // The node's rotation as seen in the scene.
    double sceneRotation() const;
    // The node's content in its parent's coordinates (empty at the position
    // for nodes that draw nothing).
    virtual QRectF frame() const;

    // Draws the content centred on the origin; the painter's y axis points
    // down, as on the screen, with this node's position and rotation applied.
    virtual void paint(QPainter &painter) const;

    // One step of the actions of this node and its subtree; dt is in seconds
    // before this node's speed.
    void advanceActions(double dt);

private:
    QString m_name;
    QPointF m_position;
    double m_zPosition = 0.0;
    double m_zRotation = 0.0;
    double m_alpha = 1.0;
    double m_speed = 1.0;
    SceneNode *m_parent = nullptr;
    std::vector<std::shared_ptr<SceneNode>> m_children;
    std::unique_ptr<PhysicsBody> m_body;
    std::vector<std::unique_ptr<SceneActionRun>> m_actions;
    std::vector<std::unique_ptr<SceneActionRun>> m_cancelledActions;
    int m_actionStepDepth = 0;
};

} // namespace doveraz
