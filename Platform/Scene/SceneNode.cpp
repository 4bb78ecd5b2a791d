#include "Platform/Scene/SceneNode.h"

#include "Platform/Scene/PhysicsBody.h"
#include "Platform/Scene/Scene.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace doveraz {

SceneNode::SceneNode() = default;

SceneNode::~SceneNode()
{
    for (const auto &child : m_children)
        child->m_parent = nullptr;
}

void SceneNode::addChild(const std::shared_ptr<SceneNode> &child)
{
    if (!child || child.get() == this)
        return;
    child->removeFromParent();
    child->m_parent = this;
    m_children.push_back(child);
}

void SceneNode::removeFromParent()
{
    SceneNode *parent = m_parent;
    if (!parent)
        return;
    m_parent = nullptr;
    auto &siblings = parent->m_children;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto &node) { return node.get() == this; });
    if (it != siblings.end()) {
        // The erased pointer may be the last owner: let it go only once the
        // list is consistent again.
        const std::shared_ptr<SceneNode> keep = std::move(*it);
        siblings.erase(it);
    }
}

Scene *SceneNode::scene()
{
    SceneNode *node = this;
    while (node->m_parent)
        node = node->m_parent;
    return dynamic_cast<Scene *>(node);
}

std::vector<std::shared_ptr<SceneNode>> SceneNode::childrenNamed(const QString &name) const
{
    std::vector<std::shared_ptr<SceneNode>> found;
    for (const auto &child : m_children) {
        if (child->m_name == name)
            found.push_back(child);
    }
    return found;
}

int SceneNode::subtreeNodeCount() const
{
    int count = 1;
    for (const auto &child : m_children)
        count += child->subtreeNodeCount();
    return count;
}

void SceneNode::setPhysicsBody(std::unique_ptr<PhysicsBody> body)
{
    m_body = std::move(body);
    if (m_body)
        m_body->attach(this, {});
}

void SceneNode::run(const SceneAction &action)
{
    const auto keepAlive = weak_from_this().lock();
    auto run = action.start();
    ++m_actionStepDepth;
    const double left = run->step(*this, 0.0);
    --m_actionStepDepth;
    if (left < 0.0)
        m_actions.push_back(std::move(run));
}

bool SceneNode::hasActions() const
{
    return std::any_of(m_actions.begin(), m_actions.end(), [](const auto &run) { return run != nullptr; });
}

void SceneNode::removeAllActions()
{
    if (m_actionStepDepth == 0) {
        m_actions.clear();
        return;
    }
    // An action of this node is running: its object must outlive its step,
    // so the runs are only dropped once the step is over.
    for (auto &run : m_actions) {
        if (run)
            m_cancelledActions.push_back(std::move(run));
    }
}

QPointF SceneNode::convertToScene(QPointF local) const
{
    QPointF point = local;
    for (const SceneNode *node = this; node; node = node->m_parent) {
        if (!node->m_parent)
            break; // the scene's own position is where it is shown, not a shift
        const double c = std::cos(node->m_zRotation);
        const double s = std::sin(node->m_zRotation);
        point = QPointF(point.x() * c - point.y() * s, point.x() * s + point.y() * c) + node->m_position;
    }
    return point;
}

double SceneNode::sceneRotation() const
{
    double angle = 0.0;
    for (const SceneNode *node = this; node && node->m_parent; node = node->m_parent)
        angle += node->m_zRotation;
    return angle;
}

QRectF SceneNode::frame() const
{
    return QRectF(m_position, QSizeF(0, 0));
}

void SceneNode::paint(QPainter &) const
{
}

void SceneNode::advanceActions(double dt)
{
    const auto keepAlive = weak_from_this().lock();
    const double scaled = dt * m_speed;
    // Children added by this step's actions start in the next step, as do
    // those added by a timer between steps.
    const auto children = m_children;
    if (scaled > 0.0 && !m_actions.empty()) {
        ++m_actionStepDepth;
        // By index: a step may start more actions on this node.
        for (size_t i = 0; i < m_actions.size(); ++i) {
            SceneActionRun *run = m_actions[i].get();
            if (run && run->step(*this, scaled) >= 0.0 && i < m_actions.size() && m_actions[i].get() == run)
                m_actions[i].reset();
        }
        --m_actionStepDepth;
        if (m_actionStepDepth == 0) {
            m_actions.erase(std::remove(m_actions.begin(), m_actions.end(), nullptr), m_actions.end());
            m_cancelledActions.clear();
        }
    }
    for (const auto &child : children) {
        if (child->m_parent == this)
            child->advanceActions(scaled);
    }
}

} // namespace doveraz
