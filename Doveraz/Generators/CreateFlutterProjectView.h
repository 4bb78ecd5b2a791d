#pragma once

#include "Doveraz/Generators/ProjectCreationSheet.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace doveraz {

// The sheet that runs the Flutter app generator on a worker and opens
// Documents/<trimmed name> when it succeeds; a failed tool's own last lines
// show below its message, and packages that could not be added are said
// while the app opens.
class CreateFlutterProjectView : public ProjectCreationSheet
{
    Q_OBJECT

public:
    explicit CreateFlutterProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateFlutterProjectView() override;

public slots:
    // Starts the generation with the name as typed now.
    void create() override;

private:
    // On the worker: the generator, then the folder the workspace is to open.
    static Create::CreatedProject generate(const QString &projectName);
};

} // namespace doveraz
