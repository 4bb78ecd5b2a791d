/*
 * Asks for a project name and platform in a fixed-size dialog, then runs the creation as a
 * detached coroutine. That coroutine awaits an id from the backend, saves the store record, writes
 * the configuration file and only then accepts the dialog. The title, the creating flag and the
 * error text are the shared state; render() turns them into widget states and has to follow a
 * change to them. A failed request or file write leaves the sheet open for another try. The sheet
 * may be destroyed during the request, so members are touched again only after a QPointer check.
 */
#include "Doveraz/Index/InitializeProjectSheet.h"

#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/ProjectDTO.h"
#include "Doveraz/App/WebService.h"
#include "Doveraz/Index/ProjectConfigFile.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/RecordLookup.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Network/URLError.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/UI/TextStyle.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace doveraz {

namespace {

constexpr int sheetWidth = 450;
constexpr int sheetHeight = 350;
// The path coordinates below assume a 48-unit square: another value moves the canvas and the
// turning point but does not scale the shape.
constexpr int iconSize = 48;

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The rocket of the heading, drawn in the tint colour: icon themes have no
// rocket, and an emoji needs a colour font the desktop may lack.
QPixmap rocketPixmap(const QColor &tint, qreal ratio)
{
    // At a ratio of 2 this is 96 x 96 device pixels, while the painter still works in 48 units.
    QPixmap pixmap(QSize(iconSize, iconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn upright on a 48-point square, then tilted as the symbol is.
    painter.translate(iconSize / 2.0, iconSize / 2.0);
    // Read backwards: points move by -24, turn clockwise, then move back. The nose at (24, 2)
    // lands near (39.6, 8.4), the upper right.
    painter.rotate(45);
    painter.translate(-iconSize / 2.0, -iconSize / 2.0);
    QPainterPath body;
    body.moveTo(24, 2);
    body.cubicTo(33, 10, 33, 24, 30, 34);
    body.lineTo(18, 34);
    body.cubicTo(15, 24, 15, 10, 24, 2);
    QPainterPath fins;
    fins.moveTo(18, 24);
    fins.lineTo(10, 34);
    fins.lineTo(10, 40);
    fins.lineTo(18, 34);
    fins.closeSubpath();
    fins.moveTo(30, 24);
    fins.lineTo(38, 34);
    fins.lineTo(38, 40);
    fins.lineTo(30, 34);
    fins.closeSubpath();
    QPainterPath flame;
    flame.moveTo(20, 36);
    flame.lineTo(28, 36);
    flame.lineTo(24, 46);
    flame.closeSubpath();
    QPainterPath window;
    window.addEllipse(QPointF(24, 17), 3.5, 3.5);
    painter.fillPath((body + fins + flame).subtracted(window), tint);
    return pixmap;
}

} // namespace

// The slash goes first because fileName() is empty for a path ending in one: /work/app/ gives
// "app". The context is kept as a bare pointer and has to outlive the sheet.
InitializeProjectSheet::InitializeProjectSheet(const QUrl &folderUrl, ModelContext &modelContext,
                                               std::function<void()> onSuccess, QWidget *parent)
    : QDialog(parent)
    , m_folderUrl(folderUrl)
    , m_modelContext(&modelContext)
    , m_onSuccess(std::move(onSuccess))
    , m_title(folderUrl.adjusted(QUrl::StripTrailingSlash).fileName())
{
    setObjectName(QStringLiteral("initializeProjectSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("rocketIcon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(rocketPixmap(palette().color(QPalette::Highlight), devicePixelRatioF()));

    auto *heading = plainLabel(QStringLiteral("Initialize Doveraz Project"), this);
    heading->setObjectName(QStringLiteral("headingLabel"));
    setWindowTitle(heading->text());
    heading->setFont(textStyleFont(TextStyle::title2, font(), QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);

    auto *explanation = plainLabel(
        QStringLiteral("No configuration found. Create a project on the server and initialize this folder."), this);
    explanation->setObjectName(QStringLiteral("explanationLabel"));
    explanation->setFont(textStyleFont(TextStyle::callout, font()));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    explanation->setAlignment(Qt::AlignCenter);
    explanation->setWordWrap(true);

    // Error texts come from servers and the file system: plain text only.
    m_errorLabel = plainLabel(QString(), this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setFont(textStyleFont(TextStyle::caption, font()));
    m_errorLabel->setStyleSheet(QStringLiteral("color: red;"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);

    // One parent for both fields lets render() lock them with a single call.
    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("projectForm"));
    m_titleField = new QLineEdit(m_title, m_form);
    m_titleField->setObjectName(QStringLiteral("projectNameField"));
    m_platformPicker = new QComboBox(m_form);
    m_platformPicker->setObjectName(QStringLiteral("platformPicker"));
    // The first item added becomes current before the signal is connected below, so m_platform
    // keeps its initial "swift"; first item and default have to stay the same.
    m_platformPicker->addItem(QStringLiteral("Swift"), QStringLiteral("swift"));
    m_platformPicker->addItem(QStringLiteral("Flutter"), QStringLiteral("flutter"));
    m_platformPicker->addItem(QStringLiteral("React"), QStringLiteral("react"));
    auto *formLayout = new QFormLayout(m_form);
    formLayout->addRow(QStringLiteral("Project Name"), m_titleField);
    formLayout->addRow(QStringLiteral("Platform"), m_platformPicker);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default: a focused Cancel would otherwise take Enter away
    // from Create.
    m_cancelButton->setAutoDefault(false);
    m_createButton = new QPushButton(QStringLiteral("Create Project"), this);
    m_createButton->setObjectName(QStringLiteral("createProjectButton"));
    m_createButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_createButton);
    buttons->addStretch();

    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(20);
    stack->addWidget(icon);
    stack->addWidget(heading);
    stack->addWidget(explanation);
    stack->addWidget(m_errorLabel);
    stack->addWidget(m_form);
    stack->addLayout(buttons);

    connect(m_titleField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_title = text;
        render();
    });
    connect(m_platformPicker, &QComboBox::currentIndexChanged, this, [this] {
        m_platform = m_platformPicker->currentData().toString();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, &InitializeProjectSheet::reject);
    connect(m_createButton, &QPushButton::clicked, this, &InitializeProjectSheet::createProject);

    // Needed once by hand: it hides the empty error label and disables Create when the folder URL
    // has no last component, as for the root folder.
    render();
}

InitializeProjectSheet::~InitializeProjectSheet() = default;

void InitializeProjectSheet::createProject()
{
    if (m_isCreating || m_title.isEmpty())
        return;
    // Set before the start: a retry with a title already received has no request to wait for, so
    // the coroutine may run to its end inside startDetached() and clear the flag there. Set
    // afterwards, it would lock the sheet.
    m_isCreating = true;
    m_errorMessage.reset();
    render();
    startDetached(runCreation(), this, {});
}

void InitializeProjectSheet::reject()
{
    // QDialog routes Escape and the window's close button here too, so disabling Cancel alone
    // would not be enough.
    if (m_isCreating)
        return;
    QDialog::reject();
}

// The id comes first because both the record and the file carry it. recordProject() logs store
// errors instead of throwing them, so a failed save does not keep the file from being written.
QCoro::Task<> InitializeProjectSheet::runCreation()
{
    QPointer<InitializeProjectSheet> self(this);
    // Untrimmed: a title of spaces is what the user asked for.
    const QString title = m_title;
    try {
        // The form stays disabled during this wait, so m_platform read afterwards is still the
        // choice made at the click.
        const QUuid serverId = co_await serverProjectId(title);
        if (!self)
            co_return;
        recordProject(serverId, title);
        // The folder had none when the sheet opened: one written since (the
        // same sheet in another window) is not replaced.
        writeConfigFile(makeDefaultConfig(m_folderUrl, title, m_platform, serverId), m_folderUrl, FileStamp());
    } catch (...) {
        if (!self)
            co_return;
        // Cleared before render(), which hides the error while a creation runs.
        m_isCreating = false;
        m_errorMessage = QStringLiteral("Error: ") + describe(std::current_exception());
        render();
        co_return;
    }
    m_isCreating = false;
    render();
    accept();
    if (m_onSuccess)
        m_onSuccess();
}

// title is taken by value so that the coroutine keeps its own copy across the await. Only the last
// project is remembered: after "App" and then "App2" went through here, going back to "App" posts
// again.
QCoro::Task<QUuid> InitializeProjectSheet::serverProjectId(QString title)
{
    // A retry with the same title reuses the project already made; another
    // title is another project.
    if (m_received && m_received->title == title)
        co_return m_received->serverId;

    QPointer<InitializeProjectSheet> self(this);
    const QUrl url = BackendURL::appendingComponents(BackendURL::baseURL(), QStringList(QStringLiteral("projects")));
    const WebService::Body body = WebService::AnyEncodable(ProjectDTO(std::nullopt, title, std::nullopt, ProjectStatus::active));
    const ProjectDTO reply = co_await WebService::shared().request<ProjectDTO>(url, HTTPMethod::POST, HTTPHeaders(), body);
    if (!reply.id)
        throw URLError::badServerResponse();
    // Kept before the later steps can fail, since a retry relies on it.
    if (self)
        m_received = ReceivedProject{title, *reply.id};
    co_return *reply.id;
}

// The folder URL decides, not the id: a record already holding it is changed in place to the
// backend's id and the new title.
void InitializeProjectSheet::recordProject(const QUuid &serverId, const QString &title)
{
    const QString folderString = urlString(m_folderUrl);
    Project *project = nullptr;
    try {
        // Opening the folder may have inserted it while the store was busy.
        project = recordByUrlString<Project>(*m_modelContext, folderString);
    } catch (const PersistenceError &error) {
        // Counts as none found; the store's unique folder URL keeps it one record.
        Console::line(QStringLiteral("SwiftData fetch Projects error: ") + error.message());
    }
    if (project) {
        project->setProjectId(serverId);
        project->setTitle(title);
    } else {
        m_modelContext->insert(new Project(serverId, title, folderString));
    }
    try {
        m_modelContext->save();
    } catch (const PersistenceError &error) {
        // The record stays pending in the main context, whose autosave tries again.
        Console::line(QStringLiteral("SwiftData save Project error: ") + error.message());
    }
}

// Works from the three state members alone and never changes the title field, so calling it from
// textChanged cannot loop.
void InitializeProjectSheet::render()
{
    m_form->setEnabled(!m_isCreating);
    m_cancelButton->setEnabled(!m_isCreating);
    m_createButton->setEnabled(!m_isCreating && !m_title.isEmpty());
    m_errorLabel->setVisible(m_errorMessage.has_value() && !m_isCreating);
    m_errorLabel->setText(m_errorMessage.value_or(QString()));
}

} // namespace doveraz
