/*
 * Links a scene to its view and runs its steps.
 */
#include "Platform/Scene/Scene.h"

#include "Platform/Scene/SceneView.h"

namespace doveraz {

Scene::Scene(QSizeF size)
    : m_size(size)
{
}

SceneView *Scene::view() const
{
    return m_view.data();
}

void Scene::presentIn(SceneView &view)
{
    // Set before didMove, and cleared only after willMove, so overrides of both can use view().
    m_view = &view;
    didMove(view);
}

void Scene::removeFrom(SceneView &view)
{
    willMove(view);
    m_view = nullptr;
}

void Scene::didMove(SceneView &)
{
}

void Scene::willMove(SceneView &)
{
}

void Scene::mouseDown(QPointF)
{
}

void Scene::update(double)
{
}

void Scene::advance(double dt, double currentTime)
{
    // Holds a shared scene alive if a callback drops its last owner mid-step.
    const auto keepAlive = weak_from_this().lock();
    update(currentTime);
    advanceActions(dt);
    m_world.step(*this, dt);
}

} // namespace doveraz
