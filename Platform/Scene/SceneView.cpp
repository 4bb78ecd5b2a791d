/*
 * Turns elapsed time into fixed clock steps, passes each step to the current scene and repaints.
 * Timer ticks and manual clock steps both end in stepScene(), which also moves a fade along. While
 * m_outgoing is set a fade is running: renderFrame() picks the old or the new scene by the elapsed
 * time and lays black over it.
 */
#include "Platform/Scene/SceneView.h"

#include "Platform/Scene/SceneRenderer.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace doveraz {

namespace {
// After a stall (a busy machine, a breakpoint) the game does not race to
// catch up: at most this many steps run for one timer tick.
constexpr int maxStepsPerTick = 4;
} // namespace

SceneView::SceneView(ClockMode mode, QWidget *parent)
    : QWidget(parent)
    , m_mode(mode)
{
    // renderFrame() covers the whole widget, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_clock.setStepHandler([this](double dt) { stepScene(dt); });
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    // Integer division: at 60 steps a second this is 16 ms, a little less than a step, so now and
    // then a tick runs no step.
    m_frameTimer.setInterval(1000 / SceneClock::stepsPerSecond);
    connect(&m_frameTimer, &QTimer::timeout, this, &SceneView::tick);
}

SceneView::~SceneView()
{
    if (m_scene)
        m_scene->removeFrom(*this);
}

void SceneView::presentScene(const std::shared_ptr<Scene> &scene, std::optional<SceneTransition> transition)
{
    if (scene == m_scene)
        return;
    // Keeps the old scene alive through this call even if m_scene held the last reference.
    std::shared_ptr<Scene> previous = m_scene;
    if (previous)
        previous->removeFrom(*this);
    m_scene = scene;
    // Without a previous scene there is nothing to fade from, so the first scene shows at once.
    const bool fade = previous && transition && transition->duration > 0.0;
    m_outgoing = fade ? previous : nullptr;
    m_transitionDuration = fade ? transition->duration : 0.0;
    m_transitionElapsed = 0.0;
    if (m_scene) {
        // Sized before it is presented, so the scene can rely on its size as it arrives.
        fitScene(*m_scene);
        m_scene->presentIn(*this);
    }
    update();
}

void SceneView::fitScene(Scene &scene)
{
    // Before the view has a size of its own the scene keeps the one it was given.
    if (scene.scaleMode() == Scene::ScaleMode::ResizeFill && (testAttribute(Qt::WA_Resized) || isVisible()))
        scene.setSize(size());
}

void SceneView::stepScene(double dt)
{
    if (m_outgoing) {
        m_transitionElapsed += dt;
        // The tolerance ends the fade on the intended step when the summed dt falls a rounding
        // error short.
        if (m_transitionElapsed >= m_transitionDuration - 1e-9)
            m_outgoing.reset();
    }
    if (m_scene) {
        // A hidden view gets its resize event only when shown.
        fitScene(*m_scene);
        m_scene->advance(dt, m_clock.time());
    }
    update();
}

void SceneView::tick()
{
    m_pending += m_sinceTick.restart() / 1000.0;
    int steps = 0;
    // 40 ms pending runs two steps of about 16.7 ms and leaves about 6.7 ms for the next tick.
    while (m_pending >= SceneClock::stepDuration && steps < maxStepsPerTick) {
        m_pending -= SceneClock::stepDuration;
        m_clock.step();
        ++steps;
    }
    // At the limit the remaining time is dropped: after a 500 ms stall the scene moves on by four
    // steps only.
    if (steps == maxStepsPerTick)
        m_pending = 0.0;
}

void SceneView::renderFrame(QPainter &painter)
{
    const QSizeF viewport = size();
    if (!m_outgoing) {
        if (m_scene)
            SceneRenderer::render(painter, *m_scene, viewport);
        else
            painter.fillRect(rect(), Qt::black);
        return;
    }
    const double half = m_transitionDuration / 2;
    const bool firstHalf = m_transitionElapsed < half;
    Scene &shown = firstHalf ? *m_outgoing : *m_scene;
    SceneRenderer::render(painter, shown, viewport);
    // For a fade of 1 s: at 0.25 s the old scene is half dark, at 0.5 s the screen is black, at
    // 0.75 s the new scene is half dark.
    const double darkness = firstHalf ? m_transitionElapsed / half : 1.0 - (m_transitionElapsed - half) / half;
    painter.save();
    painter.setOpacity(std::clamp(darkness, 0.0, 1.0));
    painter.fillRect(rect(), Qt::black);
    painter.restore();
}

void SceneView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    renderFrame(painter);
}

void SceneView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_scene)
        fitScene(*m_scene);
}

void SceneView::mousePressEvent(QMouseEvent *event)
{
    // The size check also keeps the divisions below from dividing by zero.
    if (event->button() != Qt::LeftButton || !m_scene || width() <= 0 || height() <= 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QSizeF sceneSize = m_scene->size();
    const QPointF p = event->position();
    // In a view 200 high showing a scene 100 high, a press at y 50 becomes (200 - 50) * 100 / 200
    // = 75.
    const QPointF scenePoint(p.x() * sceneSize.width() / width(), (height() - p.y()) * sceneSize.height() / height());
    // The scene may replace itself here; keep it until the press is handled.
    const std::shared_ptr<Scene> scene = m_scene;
    scene->mouseDown(scenePoint);
}

void SceneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_mode == ClockMode::RealTime) {
        // Starts counting afresh, so the time spent hidden does not turn into steps.
        m_sinceTick.start();
        m_pending = 0.0;
        m_frameTimer.start();
    }
}

void SceneView::hideEvent(QHideEvent *event)
{
    m_frameTimer.stop();
    QWidget::hideEvent(event);
}

} // namespace doveraz
