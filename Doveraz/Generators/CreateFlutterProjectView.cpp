#include "Doveraz/Generators/CreateFlutterProjectView.h"

#include "Doveraz/Generators/CreateFlutter.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/TextStyle.h"

#include <QCoro/QCoroFuture>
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

} // namespace

CreateFlutterProjectView::CreateFlutterProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent)
    : QDialog(parent)
    , m_onCreated(std::move(onCreated))
{
    setObjectName(QStringLiteral("createFlutterProjectView"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    auto *title = textStyleLabel(QStringLiteral("New Flutter App"), TextStyle::headline, this, QFont::DemiBold);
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

    // Generator errors carry tool output and paths: plain text only.
    m_errorLabel = textStyleLabel(QString(), TextStyle::caption, this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: red;"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);
    m_createButton = new QPushButton(QStringLiteral("Create"), this);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_createButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_createButton);
    buttons->addStretch();

    auto *column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->addWidget(title);
    column->addLayout(nameBlock);
    column->addWidget(m_errorLabel);
    column->addLayout(buttons);

    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_projectName = text;
        render();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, &CreateFlutterProjectView::reject);
    connect(m_createButton, &QPushButton::clicked, this, &CreateFlutterProjectView::create);

    render();
}

CreateFlutterProjectView::~CreateFlutterProjectView() = default;

void CreateFlutterProjectView::create()
{
    // Untrimmed: a name of spaces reaches the generator, which refuses it.
    if (m_isCreating || m_projectName.isEmpty())
        return;
    m_isCreating = true;
    m_errorMessage.reset();
    render();
    startDetached(runCreation(m_projectName), this, {});
}

void CreateFlutterProjectView::reject()
{
    if (m_isCreating)
        return;
    QDialog::reject();
}

CreateFlutterProjectView::Outcome CreateFlutterProjectView::generate(const QString &projectName)
{
    try {
        Create::Flutter::createProject(projectName, true);
        const std::optional<QString> documents = documentsFolder();
        if (!documents)
            throw Error(QStringLiteral("Doveraz"), 1, QStringLiteral("Could not locate Documents directory"));
        return {QUrl::fromLocalFile(*documents + QLatin1Char('/') + projectName.trimmed()), QString()};
    } catch (...) {
        return {std::nullopt, describe(std::current_exception())};
    }
}

QCoro::Task<> CreateFlutterProjectView::runCreation(QString projectName)
{
    QPointer<CreateFlutterProjectView> self(this);
    QFuture<Outcome> work = QtConcurrent::run(&CreateFlutterProjectView::generate, projectName);
    const Outcome outcome = co_await work;
    if (!self)
        co_return;
    if (!outcome.folder) {
        m_errorMessage = outcome.errorMessage;
        m_isCreating = false;
        render();
        co_return;
    }
    if (m_onCreated)
        m_onCreated(*outcome.folder);
    if (!self)
        co_return;
    accept();
    if (!self)
        co_return;
    m_isCreating = false;
    render();
}

void CreateFlutterProjectView::render()
{
    m_cancelButton->setEnabled(!m_isCreating);
    m_createButton->setEnabled(!m_isCreating && !m_projectName.isEmpty());
    m_errorLabel->setText(m_errorMessage.value_or(QString()));
    m_errorLabel->setVisible(m_errorMessage.has_value());
    adjustSize();
}

} // namespace doveraz
