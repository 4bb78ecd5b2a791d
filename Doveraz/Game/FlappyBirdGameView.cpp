/*
 * Lays a scene view edge to edge in the widget and presents a new game in it, sized from the
 * screen first and by ResizeFill afterwards.
 */
#include "Doveraz/Game/FlappyBirdGameView.h"

#include "Doveraz/Game/FlappyBirdScene.h"
#include "Platform/Scene/SceneView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace doveraz {

FlappyBirdGameView::FlappyBirdGameView(QWidget *parent)
    : QWidget(parent)
    , m_sceneView(new SceneView(SceneView::ClockMode::RealTime, this))
{
    m_sceneView->setObjectName(QStringLiteral("gameSceneView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sceneView);

    auto scene = std::make_shared<FlappyBirdScene>(initialSceneSize(QGuiApplication::primaryScreen()));
    scene->setScaleMode(Scene::ScaleMode::ResizeFill);
    m_sceneView->presentScene(scene);
}

QSizeF FlappyBirdGameView::initialSceneSize(const QScreen *screen)
{
    // The scene places its nodes at fractions of its size, so the fallback gives it a size that is
    // not zero.
    if (!screen)
        return QSizeF(800, 600);
    return screen->geometry().size();
}

} // namespace doveraz
