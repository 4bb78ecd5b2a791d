#pragma once

#include "Doveraz/Generators/ProjectCreationSheet.h"
#include "Doveraz/Generators/XcodeProjectGenerator.h"

#include <QUrl>

#include <functional>
#include <memory>

class QCheckBox;

namespace doveraz {

// The sheet that runs the iOS app generator on a worker, with the name and
// the authentication choice as they were when Create was pressed, and opens
// the project folder it returns.
class CreateiOSProjectView : public ProjectCreationSheet
{
    Q_OBJECT

public:
    explicit CreateiOSProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateiOSProjectView() override;

    // The Xcode project generator the runs use; none: the application's own.
    // Called from the worker, so it must be safe to use from another thread.
    void setXcodeProjectGenerator(std::shared_ptr<const XcodeProjectGenerator> generator);

public slots:
    void create() override;

private:
    std::shared_ptr<const XcodeProjectGenerator> m_generator;
    bool m_includeAuth = false;
    QCheckBox *m_includeAuthToggle;
};

} // namespace doveraz
