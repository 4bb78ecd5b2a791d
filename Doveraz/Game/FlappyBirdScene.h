#pragma once

#include "Platform/Scene/LabelNode.h"
#include "Platform/Scene/PhysicsContact.h"
#include "Platform/Scene/Scene.h"
#include "Platform/Scene/SceneTimer.h"
#include "Platform/Scene/SpriteNode.h"

#include <memory>

namespace doveraz {

// The arcade game: a bird falls under gravity and hops at each press; pipe
// pairs scroll in from the right every two seconds and passing one scores a
// point, touching one ends the game. The next press after "Game Over" fades
// to a fresh scene. Positions are y up from the lower-left corner; the width
// and height are read afresh at every use, since the view resizes the scene.
class FlappyBirdScene : public Scene, public PhysicsContactDelegate
{
public:
    static constexpr quint32 birdCategory = 1;
    static constexpr quint32 pipeCategory = 2;
    static constexpr quint32 scoreCategory = 4;
    static constexpr double groundHeight = 50.0;
    // Below this height there is no room for a pipe gap of 150 points.
    static constexpr double minimumPipeSceneHeight = 150.0;

    FlappyBirdScene();
    explicit FlappyBirdScene(QSizeF size);

    std::shared_ptr<SpriteNode> bird;
    std::shared_ptr<SceneTimer> pipeTimer;
    bool gameOver = false;
    std::shared_ptr<LabelNode> gameOverLabel;
    qint64 score = 0;
    std::shared_ptr<LabelNode> scoreLabel;

    virtual void addStars(int count);
    virtual void flap();
    virtual void spawnPipes();
    virtual void spawnCloud();
    virtual void spawnCactus();
    virtual void handleContact(const PhysicsContact &contact);
    virtual void endGame();
    virtual void showSquawk();

    void didMove(SceneView &view) override;
    void willMove(SceneView &view) override;
    void mouseDown(QPointF point) override;
    void didBegin(const PhysicsContact &contact) override;
    void update(double currentTime) override;

private:
    double width() const { return size().width(); }
    double height() const { return size().height(); }
    // Sends node from just beyond the right border to just beyond the left
    // one over duration seconds, then removes it.
    void driftAcross(SceneNode &node, double nodeWidth, double duration);
    void runSpawner(void (FlappyBirdScene::*spawn)());
};

} // namespace doveraz
