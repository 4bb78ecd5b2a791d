#pragma once

#include "Platform/Scene/Scene.h"
#include "Platform/Scene/SceneClock.h"
#include "Platform/Scene/SceneTransition.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace doveraz {

// Shows one scene at a time and runs it on its clock: 60 fixed steps a second
// from a timer while the view is visible, or only when a test steps the
// clock. Presses of the primary button go to the scene.
class SceneView : public QWidget
{
    Q_OBJECT

public:
    enum class ClockMode { RealTime, Manual };

    explicit SceneView(ClockMode mode = ClockMode::RealTime, QWidget *parent = nullptr);
    ~SceneView() override;

    // The current scene leaves (willMove) and the new one arrives (didMove)
    // at once; with a transition the old one stays on screen, frozen, for the
    // first half of the fade.
    void presentScene(const std::shared_ptr<Scene> &scene, std::optional<SceneTransition> transition = std::nullopt);
    std::shared_ptr<Scene> scene() const { return m_scene; }
    bool isTransitioning() const { return m_outgoing != nullptr; }

    SceneClock &clock() { return m_clock; }
    // Draws the current frame into painter at the view's size.
    void renderFrame(QPainter &painter);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void stepScene(double dt);
    void tick();
    void fitScene(Scene &scene);

    ClockMode m_mode;
    SceneClock m_clock;
    std::shared_ptr<Scene> m_scene;
    std::shared_ptr<Scene> m_outgoing;
    double m_transitionDuration = 0.0;
    double m_transitionElapsed = 0.0;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceTick;
    double m_pending = 0.0;
};

} // namespace doveraz
