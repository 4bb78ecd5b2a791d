#include "Doveraz/Generators/CreateiOSProjectView.h"

#include "Doveraz/Generators/CreateiOS.h"
#include "Platform/Foundation/TaskUtils.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace doveraz {

namespace {

constexpr int iosSheetWidth = 350;

} // namespace

CreateiOSProjectView::CreateiOSProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent)
    : ProjectCreationSheet({QStringLiteral("New iOS App"), QStringLiteral("My iOS App"), QStringLiteral("Create"), iosSheetWidth},
                           std::move(onCreated), parent)
{
    setObjectName(QStringLiteral("createiOSProjectView"));

    m_includeAuthToggle = new QCheckBox(QStringLiteral("Include Authentication"), this);
    m_includeAuthToggle->setObjectName(QStringLiteral("includeAuthToggle"));
    m_includeAuthToggle->setChecked(m_includeAuth);
    connect(m_includeAuthToggle, &QCheckBox::toggled, this, [this](bool on) { m_includeAuth = on; });

    inputs()->addWidget(nameBlock());
    inputs()->addWidget(m_includeAuthToggle);
    render();
}

CreateiOSProjectView::~CreateiOSProjectView() = default;

void CreateiOSProjectView::setXcodeProjectGenerator(std::shared_ptr<const XcodeProjectGenerator> generator)
{
    m_generator = std::move(generator);
}

void CreateiOSProjectView::create()
{
    // Untrimmed: a name of spaces runs, and the generator says why it cannot be a folder.
    if (!beginCreating())
        return;
    // The worker keeps its own reference: the sheet may go while it runs.
    auto generate = [name = projectName(), includeAuth = m_includeAuth, generator = m_generator] {
        return Create::CreatedProject{Create::iOS::createProject(name, includeAuth, generator.get()).projectDir, {}};
    };
    startDetached(finishCreating(onWorker(std::move(generate))), this, {});
}

} // namespace doveraz
