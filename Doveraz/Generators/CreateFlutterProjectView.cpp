/*
 * Turns a typed name into a Flutter app. create() reads the name on the UI thread and hands it to
 * generate(), which runs the blocking generator on a worker; finishCreating() then takes over the
 * result or the error.
 */
#include "Doveraz/Generators/CreateFlutterProjectView.h"

#include "Doveraz/Generators/CreateFlutter.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"

#include <QVBoxLayout>

#include <optional>

namespace doveraz {

namespace {

constexpr int flutterSheetWidth = 350;

} // namespace

CreateFlutterProjectView::CreateFlutterProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent)
    : ProjectCreationSheet({QStringLiteral("New Flutter App"), QStringLiteral("My Flutter App"), QStringLiteral("Create"), flutterSheetWidth},
                           std::move(onCreated), parent)
{
    setObjectName(QStringLiteral("createFlutterProjectView"));
    inputs()->addWidget(nameBlock());
    render();
}

CreateFlutterProjectView::~CreateFlutterProjectView() = default;

void CreateFlutterProjectView::create()
{
    // Untrimmed: a name of spaces reaches the generator, which refuses it.
    if (!beginCreating())
        return;
    // Captured by value: the worker gets its own string and never reads the name field.
    const QString name = projectName();
    startDetached(finishCreating(onWorker([name] { return generate(name); })), this, {});
}

Create::CreatedProject CreateFlutterProjectView::generate(const QString &projectName)
{
    // true asks for the authentication flow too. An empty folder means Documents was not found, so
    // it is raised as an error and not passed on as a created project.
    Create::CreatedProject created = Create::Flutter::createProject(projectName, true);
    if (created.folder.isEmpty())
        throw Error(QStringLiteral("Doveraz"), 1, QStringLiteral("Could not locate Documents directory"));
    return created;
}

} // namespace doveraz
