#include "Doveraz/Generators/CreateiOSProjectView.h"

#include "Doveraz/Generators/CreateiOS.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/TextStyle.h"

#include <QCoro/QCoroFuture>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

namespace {

constexpr int sheetWidth = 350;

// What the worker hands back: the project folder, or the message to show.
struct GenerationResult
{
    std::optional<QUrl> projectDir;
    QString failure;
};

} // namespace

CreateiOSProjectView::CreateiOSProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent)
    : QDialog(parent)
    , m_onCreated(std::move(onCreated))
{
    setObjectName(QStringLiteral("createiOSProjectView"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("New iOS App"));
    setFixedWidth(sheetWidth);

    auto *title = textStyleLabel(QStringLiteral("New iOS App"), TextStyle::headline, this, QFont::DemiBold);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setAlignment(Qt::AlignCenter);

    auto *nameCaption = secondaryLabel(textStyleLabel(QStringLiteral("Project Name"), TextStyle::caption, this));
    m_nameField = new QLineEdit(m_projectName, this);
    m_nameField->setObjectName(QStringLiteral("projectNameField"));
    m_nameField->setPlaceholderText(QStringLiteral("Name"));
    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(6);
    nameBlock->addWidget(nameCaption);
    nameBlock->addWidget(m_nameField);

    m_includeAuthToggle = new QCheckBox(QStringLiteral("Include Authentication"), this);
    m_includeAuthToggle->setObjectName(QStringLiteral("includeAuthToggle"));
    m_includeAuthToggle->setChecked(m_includeAuth);

    // Error texts come from the file system and the project generator: plain text only.
    m_errorLabel = textStyleLabel(QString(), TextStyle::caption, this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: red;"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);
    m_createButton = new QPushButton(QStringLiteral("Create"), this);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    // Prominent in look only: the sheet binds no key to it.
    m_createButton->setAutoDefault(false);
    m_createButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 5px; padding: 4px 14px; }"
        "QPushButton:disabled { background: palette(mid); color: palette(window); }"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_createButton);
    buttons->addStretch();

    auto *column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->addWidget(title);
    column->addLayout(nameBlock);
    column->addWidget(m_includeAuthToggle);
    column->addWidget(m_errorLabel);
    column->addLayout(buttons);

    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_projectName = text;
        render();
    });
    connect(m_includeAuthToggle, &QCheckBox::toggled, this, [this](bool on) { m_includeAuth = on; });
    connect(m_cancelButton, &QPushButton::clicked, this, &CreateiOSProjectView::reject);
    connect(m_createButton, &QPushButton::clicked, this, &CreateiOSProjectView::create);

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
    if (m_isCreating || m_projectName.isEmpty())
        return;
    m_isCreating = true;
    m_errorMessage.reset();
    render();
    startDetached(runGeneration(m_projectName, m_includeAuth), this, {});
}

void CreateiOSProjectView::reject()
{
    // Cancel is off while the generator runs; Escape and the close button end here too.
    if (m_isCreating)
        return;
    QDialog::reject();
}

QCoro::Task<> CreateiOSProjectView::runGeneration(QString projectName, bool includeAuth)
{
    QPointer<CreateiOSProjectView> self(this);
    // The worker keeps its own reference: the sheet may go while it runs.
    const std::shared_ptr<const XcodeProjectGenerator> generator = m_generator;
    auto work = [projectName, includeAuth, generator]() -> GenerationResult {
        try {
            return {Create::iOS::createProject(projectName, includeAuth, generator.get()).projectDir, {}};
        } catch (...) {
            return {std::nullopt, describe(std::current_exception())};
        }
    };
    QFuture<GenerationResult> future = QtConcurrent::run(std::move(work));
    const GenerationResult result = co_await future;
    if (!self)
        co_return;
    if (!result.projectDir) {
        m_isCreating = false;
        m_errorMessage = result.failure;
        render();
        co_return;
    }
    if (m_onCreated)
        m_onCreated(*result.projectDir);
    if (!self)
        co_return;
    m_isCreating = false;
    render();
    accept();
}

void CreateiOSProjectView::render()
{
    m_cancelButton->setEnabled(!m_isCreating);
    m_createButton->setEnabled(!m_isCreating && !m_projectName.isEmpty());
    m_errorLabel->setText(m_errorMessage.value_or(QString()));
    m_errorLabel->setVisible(m_errorMessage.has_value());
    // The sheet is as tall as what it shows.
    const int height = layout()->totalHeightForWidth(sheetWidth);
    setFixedHeight(height > 0 ? height : layout()->totalSizeHint().height());
}

} // namespace doveraz
