#pragma once

#include "Platform/Scene/PhysicsWorld.h"
#include "Platform/Scene/SceneNode.h"

#include <QColor>
#include <QPointer>
#include <QSizeF>

namespace doveraz {

class SceneView;

// The root of a node tree shown by a SceneView. Its origin is the lower-left
// corner, y grows upward. Subclasses build themselves in didMove, when a view
// presents them, and react to presses and steps.
class Scene : public SceneNode
{
public:
    enum class ScaleMode {
        Fill,       // the scene keeps its size and is stretched over the view
        ResizeFill, // the scene takes the view's size whenever that changes
    };

    explicit Scene(QSizeF size = QSizeF(1, 1));

    QSizeF size() const { return m_size; }
    void setSize(QSizeF size) { m_size = size; }
    ScaleMode scaleMode() const { return m_scaleMode; }
    void setScaleMode(ScaleMode mode) { m_scaleMode = mode; }
    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor &color) { m_background = color; }
    PhysicsWorld &physicsWorld() { return m_world; }

    // The view presenting this scene, or none.
    SceneView *view() const;

    virtual void didMove(SceneView &view);
    virtual void willMove(SceneView &view);
    // A press of the primary button at a point in scene coordinates.
    virtual void mouseDown(QPointF point);
    // Called at the start of each step, before actions and physics.
    virtual void update(double currentTime);

    // One fixed step: update, actions (through the speeds), physics.
    void advance(double dt, double currentTime);

    // The view calls these as it starts and stops presenting the scene:
    // view() follows, and didMove / willMove are called.
    void presentIn(SceneView &view);
    void removeFrom(SceneView &view);

private:
    QSizeF m_size;
    ScaleMode m_scaleMode = ScaleMode::Fill;
    QColor m_background = Qt::black;
    PhysicsWorld m_world;
    QPointer<SceneView> m_view;
};

} // namespace doveraz
