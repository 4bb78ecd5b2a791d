#pragma once

#include <QImage>
#include <QPointF>

#include <functional>
#include <memory>
#include <vector>

namespace doveraz {

class SceneNode;
class SceneActionRun;

// A description of something a node does over time. A value: the same action
// may run on many nodes at once, each run keeping its own state, and a wait
// with a range draws its length anew at each run.
class SceneAction
{
public:
    class Spec;

    static SceneAction moveBy(QPointF delta, double duration);
    static SceneAction fadeAlphaTo(double alpha, double duration);
    static SceneAction wait(double duration);
    // Each run lasts duration ± range / 2, never less than zero.
    static SceneAction wait(double duration, double range);
    static SceneAction run(std::function<void()> block);
    // Shows the textures in turn on a sprite node, timePerFrame each.
    static SceneAction animate(std::vector<QImage> textures, double timePerFrame);
    static SceneAction removeFromParent();
    static SceneAction sequence(std::vector<SceneAction> actions);
    static SceneAction repeatForever(SceneAction action);

    std::unique_ptr<SceneActionRun> start() const;

private:
    explicit SceneAction(std::shared_ptr<const Spec> spec);
    std::shared_ptr<const Spec> m_spec;
};

// One running action on one node.
class SceneActionRun
{
public:
    virtual ~SceneActionRun() = default;
    // Advances by dt seconds (already scaled by the speeds). Returns the part
    // of dt left over when the action finished in this step, or a negative
    // number while it is still running.
    virtual double step(SceneNode &node, double dt) = 0;
};

} // namespace doveraz
