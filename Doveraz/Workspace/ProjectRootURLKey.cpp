/*
 * Keeps at most one holder as a direct child of a scope widget and registers it in the view
 * environment, where widgets below look it up; the holder is destroyed with its scope.
 */
#include "Doveraz/Workspace/ProjectRootURLKey.h"

#include "Platform/UI/ViewEnvironment.h"

#include <QWidget>

namespace doveraz {

ProjectRootURLKey::ProjectRootURLKey(QObject *parent)
    : QObject(parent)
{
}

ProjectRootURLKey *ProjectRootURLKey::publish(QWidget *scope)
{
    if (auto *own = scope->findChild<ProjectRootURLKey *>(QString(), Qt::FindDirectChildrenOnly))
        return own;
    auto *holder = new ProjectRootURLKey(scope);
    ViewEnvironment::setValue(scope, environmentKey, holder);
    return holder;
}

ProjectRootURLKey *ProjectRootURLKey::find(const QWidget *widget)
{
    return ViewEnvironment::value<ProjectRootURLKey>(widget, environmentKey);
}

std::optional<QUrl> ProjectRootURLKey::value(const QWidget *widget)
{
    const ProjectRootURLKey *holder = find(widget);
    return holder ? holder->value() : std::nullopt;
}

void ProjectRootURLKey::setValue(const std::optional<QUrl> &value)
{
    // An equal value returns here, so valueChanged reaches listeners only when the root really
    // differs.
    if (value == m_value)
        return;
    m_value = value;
    emit valueChanged();
}

} // namespace doveraz
