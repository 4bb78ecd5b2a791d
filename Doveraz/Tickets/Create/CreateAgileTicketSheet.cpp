#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"

#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Chat/Views/FileChooserSheet.h"
#include "Doveraz/Generators/VScrollChips.h"
#include "Doveraz/Index/ContextFileSearch.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/Create/TicketFilePaths.h"
#include "Doveraz/Tickets/Create/TicketSheetBanner.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ScrollColumn.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

const QString CreateAgileTicketSheet::defaultCreatorName = QStringLiteral("Me");
const QString CreateAgileTicketSheet::defaultAssigneeName = QStringLiteral("Unassigned");

namespace {

constexpr int chipsHeightWithFiles = 44;
constexpr int chipsHeightEmpty = 28;
constexpr int chipsAnimationMs = 150;


// A filled circle with a person's head and shoulders cut out of it.
QPixmap personSymbol(const QColor &color, int size)
{
    const qreal ratio = 2;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0.5, 0.5, size - 1, size - 1);
    QPainterPath figure;
    figure.addEllipse(QRectF(size * 0.34, size * 0.18, size * 0.32, size * 0.32));
    figure.addEllipse(QRectF(size * 0.18, size * 0.56, size * 0.64, size * 0.6));
    QPainterPath disc;
    disc.addEllipse(circle);
    QColor faint = color;
    faint.setAlphaF(0.35f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(faint);
    painter.drawPath(disc);
    painter.setBrush(color);
    painter.drawPath(disc.intersected(figure));
    return pixmap;
}

// A person's name field: a symbol and a frameless line edit on a faint
// capsule, outlined in the accent colour while the edit has the focus.
class CapsuleField : public QWidget
{
public:
    CapsuleField(QLineEdit *edit, bool accentSymbol, QWidget *parent)
        : QWidget(parent)
        , m_edit(edit)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 10, 5);
        row->setSpacing(6);
        auto *icon = new QLabel(this);
        icon->setPixmap(personSymbol(palette().color(accentSymbol ? QPalette::Highlight : QPalette::PlaceholderText), 18));
        edit->setParent(this);
        edit->setFrame(false);
        edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        QPalette clear = edit->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(clear);
        row->addWidget(icon);
        row->addWidget(edit, 1);
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = shape.height() / 2;
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.04f);
        QColor outline = palette().color(QPalette::WindowText);
        outline.setAlphaF(0.1f);
        if (m_edit->hasFocus()) {
            outline = palette().color(QPalette::Highlight);
            outline.setAlphaF(0.8f);
        }
        painter.setBrush(fill);
        painter.setPen(QPen(outline, 1));
        painter.drawRoundedRect(shape, radius, radius);
    }

private:
    QLineEdit *m_edit;
};

// A block of the form: its caption above its content.
QVBoxLayout *block(const QString &caption, QWidget *parent, QBoxLayout *into)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    auto *label = new QLabel(caption, parent);
    label->setFont(textStyleFont(TextStyle::caption, label->font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(label);
    into->addLayout(column, 1);
    into->setAlignment(column, Qt::AlignTop);
    return column;
}

QToolButton *removeButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame *tintedPanel(const QString &objectName, int radius, QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(objectName);
    panel->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(128, 128, 128, 0.08); border-radius: %2px; }")
                             .arg(objectName)
                             .arg(radius));
    return panel;
}

QString trimmedText(const QString &text)
{
    return text.trimmed();
}

} // namespace

struct CreateAgileTicketSheet::SaveRequest
{
    QString title;
    QString summary;
    QString creator;
    QString assignee;
    QUrl mainFile;
};

CreateAgileTicketSheet::CreateAgileTicketSheet(Inputs inputs, QWidget *parent)
    : QDialog(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("createAgileTicketSheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(520, 520);
    resize(620, 680);
    const bool editing = isEditing();
    setWindowTitle(editing ? QStringLiteral("Edit Ticket") : QStringLiteral("New Ticket"));

    if (AgileTicket *ticket = m_inputs.ticketToEdit) {
        m_title = ticket->title();
        m_summary = ticket->summary();
        m_creator = ticket->creator();
        m_assignee = ticket->assignee();
        if (!ticket->mainFile().isEmpty())
            m_mainFile = ticket->mainFile();
        const QList<QUrl> files = ticket->associatedFilesArray();
        m_associatedFiles = QSet<QUrl>(files.cbegin(), files.cend());
        m_newFileRequests = ticket->newFileRequests();
    } else {
        m_summary = m_inputs.initialSummary.value_or(QString());
        m_creator = defaultCreatorName;
        m_assignee = defaultAssigneeName;
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 6, 0, 0);
    auto *heading = new QLabel(editing ? QStringLiteral("Edit Ticket") : QStringLiteral("New Ticket"), this);
    heading->setObjectName(QStringLiteral("sheetHeading"));
    heading->setFont(textStyleFont(TextStyle::title3, heading->font(), QFont::DemiBold));
    header->addWidget(heading);
    header->addStretch();
    m_savingSpinner = new ProgressSpinner(16, this);
    m_savingSpinner->setObjectName(QStringLiteral("savingSpinner"));
    header->addWidget(m_savingSpinner);
    header->addSpacing(8);
    layout->addLayout(header);

    const TicketSheetBanner banner = TicketSheetBanner::make(this, QStringLiteral("ticketSheetError"));
    m_errorBanner = banner.frame;
    m_errorText = banner.text;
    layout->addWidget(m_errorBanner);

    const ScrollColumn formColumn = verticalScrollColumn(this);
    QScrollArea *scroll = formColumn.area;
    scroll->setObjectName(QStringLiteral("formScrollArea"));
    QWidget *form = formColumn.content;
    QVBoxLayout *blocks = formColumn.column;
    blocks->setContentsMargins(4, 0, 4, 8);
    blocks->setSpacing(16);

    // Title and assignee.
    auto *firstRow = new QHBoxLayout;
    firstRow->setSpacing(12);
    m_titleField = new QLineEdit(form);
    m_titleField->setObjectName(QStringLiteral("ticketTitleField"));
    m_titleField->setPlaceholderText(QStringLiteral("Brief, descriptive title"));
    block(QStringLiteral("Title"), form, firstRow)->addWidget(m_titleField);
    m_assigneeField = new QLineEdit;
    m_assigneeField->setObjectName(QStringLiteral("ticketAssigneeField"));
    m_assigneeField->setPlaceholderText(QStringLiteral("Who's working on this?"));
    block(QStringLiteral("Assignee"), form, firstRow)->addWidget(new CapsuleField(m_assigneeField, true, form));
    blocks->addLayout(firstRow);

    // Summary.
    auto *summaryRow = new QHBoxLayout;
    m_summaryField = new QPlainTextEdit(form);
    m_summaryField->setObjectName(QStringLiteral("ticketSummaryField"));
    m_summaryField->setPlaceholderText(
        QStringLiteral("What is the problem or task? Include context and acceptance criteria."));
    m_summaryField->setFixedHeight(120);
    m_summaryField->setTabChangesFocus(true);
    block(QStringLiteral("Summary"), form, summaryRow)->addWidget(m_summaryField);
    blocks->addLayout(summaryRow);

    // Creator and main file.
    auto *thirdRow = new QHBoxLayout;
    thirdRow->setSpacing(12);
    m_creatorField = new QLineEdit;
    m_creatorField->setObjectName(QStringLiteral("ticketCreatorField"));
    m_creatorField->setPlaceholderText(QStringLiteral("Your name"));
    block(QStringLiteral("Creator"), form, thirdRow)->addWidget(new CapsuleField(m_creatorField, false, form));
    QFrame *mainPanel = tintedPanel(QStringLiteral("mainFilePanel"), 8, form);
    auto *mainRow = new QHBoxLayout(mainPanel);
    mainRow->setContentsMargins(8, 8, 8, 8);
    mainRow->setSpacing(8);
    m_noMainFile = new QLabel(QStringLiteral("No file selected"), mainPanel);
    m_noMainFile->setObjectName(QStringLiteral("noMainFileLabel"));
    m_noMainFile->setForegroundRole(QPalette::PlaceholderText);
    mainRow->addWidget(m_noMainFile);
    m_mainFileName = new QWidget(mainPanel);
    auto *nameRow = new QHBoxLayout(m_mainFileName);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(4);
    auto *docIcon = new QLabel(m_mainFileName);
    docIcon->setPixmap(symbolIcon(QStringLiteral("doc.text")).pixmap(14, 14));
    m_mainFileText = new ElidedLabel(Qt::ElideMiddle, m_mainFileName);
    m_mainFileText->setObjectName(QStringLiteral("mainFileName"));
    nameRow->addWidget(docIcon);
    nameRow->addWidget(m_mainFileText, 1);
    mainRow->addWidget(m_mainFileName, 1);
    m_chooseButton = new QPushButton(QStringLiteral("Choose…"), mainPanel);
    m_chooseButton->setObjectName(QStringLiteral("chooseMainFileButton"));
    m_chooseButton->setAutoDefault(false);
    mainRow->addWidget(m_chooseButton);
    m_clearMainFileButton = removeButton(QStringLiteral("clearMainFileButton"), mainPanel);
    mainRow->addWidget(m_clearMainFileButton);
    block(QStringLiteral("Main File"), form, thirdRow)->addWidget(mainPanel);
    blocks->addLayout(thirdRow);

    // Attachments.
    auto *attachmentsRow = new QHBoxLayout;
    QVBoxLayout *attachments = block(QStringLiteral("Attachments"), form, attachmentsRow);
    m_chips = new VScrollChips({}, form);
    m_chips->setObjectName(QStringLiteral("attachmentChips"));
    m_chips->setFixedHeight(chipsHeightEmpty);
    attachments->addWidget(m_chips);
    auto *attachmentButtons = new QHBoxLayout;
    attachmentButtons->setSpacing(8);
    m_searchingSpinner = new ProgressSpinner(14, form);
    m_searchingSpinner->setObjectName(QStringLiteral("searchingSpinner"));
    attachmentButtons->addWidget(m_searchingSpinner);
    m_manageFilesButton = new QPushButton(QStringLiteral("Manage files…"), form);
    m_manageFilesButton->setObjectName(QStringLiteral("manageFilesButton"));
    m_manageFilesButton->setAutoDefault(false);
    m_clearAttachmentsButton = new QPushButton(QStringLiteral("Clear"), form);
    m_clearAttachmentsButton->setObjectName(QStringLiteral("clearAttachmentsButton"));
    m_clearAttachmentsButton->setAutoDefault(false);
    attachmentButtons->addWidget(m_manageFilesButton);
    attachmentButtons->addWidget(m_clearAttachmentsButton);
    attachmentButtons->addStretch();
    attachments->addLayout(attachmentButtons);
    blocks->addLayout(attachmentsRow);

    // New files.
    auto *newFilesRow = new QHBoxLayout;
    QVBoxLayout *newFiles = block(QStringLiteral("New Files to Create"), form, newFilesRow);
    auto *newFilesStack = new QVBoxLayout;
    newFilesStack->setSpacing(8);
    m_newFileRows = new QVBoxLayout;
    m_newFileRows->setSpacing(8);
    newFilesStack->addLayout(m_newFileRows);
    auto *inputRow = new QHBoxLayout;
    m_newFilePathField = new QLineEdit(form);
    m_newFilePathField->setObjectName(QStringLiteral("newFilePathField"));
    m_addNewFileButton = new QPushButton(QStringLiteral("Add"), form);
    m_addNewFileButton->setObjectName(QStringLiteral("addNewFileButton"));
    m_addNewFileButton->setAutoDefault(false);
    inputRow->addWidget(m_newFilePathField, 1);
    inputRow->addWidget(m_addNewFileButton);
    newFilesStack->addLayout(inputRow);
    m_newFileWarning = new QLabel(QStringLiteral("A file already exists at this path."), form);
    m_newFileWarning->setObjectName(QStringLiteral("newFileExistsWarning"));
    m_newFileWarning->setFont(textStyleFont(TextStyle::caption, m_newFileWarning->font()));
    m_newFileWarning->setPalette(m_errorText->palette());
    newFilesStack->addWidget(m_newFileWarning);
    newFiles->addLayout(newFilesStack);
    blocks->addLayout(newFilesRow);
    blocks->addStretch();

    layout->addWidget(scroll, 1);
    layout->addWidget(horizontalDivider(this));

    auto *buttons = new QHBoxLayout;
    if (editing) {
        m_deleteButton = new QPushButton(QStringLiteral("Delete"), this);
        m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
        m_deleteButton->setAutoDefault(false);
        QPalette destructive = m_deleteButton->palette();
        destructive.setColor(QPalette::ButtonText, ticketSheetErrorRed);
        m_deleteButton->setPalette(destructive);
        buttons->addWidget(m_deleteButton);
    }
    buttons->addStretch();
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);
    m_saveButton = new QPushButton(editing ? QStringLiteral("Save") : QStringLiteral("Create"), this);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    const auto edited = [this](QString *field) {
        return [this, field](const QString &text) {
            if (m_rendering)
                return;
            *field = text;
            render();
        };
    };
    connect(m_titleField, &QLineEdit::textChanged, this, edited(&m_title));
    connect(m_assigneeField, &QLineEdit::textChanged, this, edited(&m_assignee));
    connect(m_creatorField, &QLineEdit::textChanged, this, edited(&m_creator));
    connect(m_newFilePathField, &QLineEdit::textChanged, this, edited(&m_newFilePathInput));
    connect(m_summaryField, &QPlainTextEdit::textChanged, this, [this] {
        if (m_rendering)
            return;
        m_summary = m_summaryField->toPlainText();
        render();
    });
    connect(m_chooseButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::openFileChooser);
    connect(m_manageFilesButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::openFileChooser);
    connect(m_clearMainFileButton, &QToolButton::clicked, this, [this] { setMainFile(std::nullopt); });
    connect(m_clearAttachmentsButton, &QPushButton::clicked, this, [this] { setAssociatedFiles({}); });
    connect(m_addNewFileButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::addNewFile);
    connect(m_cancelButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::reject);
    connect(m_saveButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::submit);
    if (m_deleteButton)
        connect(m_deleteButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::askToDelete);

    render();
}

CreateAgileTicketSheet::~CreateAgileTicketSheet() = default;

FileChooserSheet *CreateAgileTicketSheet::fileChooser() const
{
    return m_fileChooser;
}

QMessageBox *CreateAgileTicketSheet::deleteConfirmation() const
{
    return m_deleteConfirmation;
}

bool CreateAgileTicketSheet::isEditing() const
{
    return !m_inputs.ticketToEdit.isNull();
}

AuthenticationManager *CreateAgileTicketSheet::authManager() const
{
    return ViewEnvironment::value<AuthenticationManager>(this, AuthenticationManager::environmentKey);
}

std::optional<CreateAgileTicketSheet::Field> CreateAgileTicketSheet::focusedField() const
{
    if (m_titleField->hasFocus())
        return Field::title;
    if (m_summaryField->hasFocus())
        return Field::summary;
    if (m_creatorField->hasFocus())
        return Field::creator;
    if (m_assigneeField->hasFocus())
        return Field::assignee;
    return std::nullopt;
}

bool CreateAgileTicketSheet::canSave() const
{
    return !trimmedText(m_title).isEmpty() && m_mainFile.has_value();
}

QUrl CreateAgileTicketSheet::newFileURL() const
{
    const QString path = trimmedOfSpacesAndTabs(m_newFilePathInput);
    if (m_mainFile)
        return appendingPathComponents(m_mainFile->adjusted(QUrl::RemoveFilename), path);
    if (Project *project = m_inputs.project) {
        const QUrl root(project->urlString(), QUrl::StrictMode);
        if (root.isValid() && !root.isEmpty())
            return appendingPathComponents(root, path);
    }
    return fileURLFromPath(path);
}

bool CreateAgileTicketSheet::canAddNewFile() const
{
    if (trimmedOfSpacesAndTabs(m_newFilePathInput).isEmpty())
        return false;
    const QUrl url = newFileURL();
    const QFileInfo info(url.isLocalFile() ? url.toLocalFile() : url.path());
    return !info.exists() && !info.isSymLink();
}

void CreateAgileTicketSheet::addNewFile()
{
    if (trimmedOfSpacesAndTabs(m_newFilePathInput).isEmpty() || !canAddNewFile() || m_isSaving)
        return;
    const QUrl url = newFileURL();
    if (!m_newFileRequests.contains(url))
        m_newFileRequests.append(url);
    m_newFilePathInput.clear();
    renderNewFiles();
    render();
}

void CreateAgileTicketSheet::removeNewFileRequest(const QUrl &url)
{
    m_newFileRequests.removeAll(url);
    renderNewFiles();
    render();
}

void CreateAgileTicketSheet::setMainFile(const std::optional<QUrl> &file)
{
    m_mainFile = file;
    render();
}

void CreateAgileTicketSheet::setAssociatedFiles(const QSet<QUrl> &files)
{
    m_associatedFiles = files;
    render();
}

void CreateAgileTicketSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        onAppear();
}

void CreateAgileTicketSheet::onAppear()
{
    m_titleField->setFocus();
    if (m_mainFile)
        m_associatedFiles.insert(*m_mainFile);
    if (!isEditing()) {
        if (m_summary.isEmpty() && m_inputs.initialSummary)
            m_summary = *m_inputs.initialSummary;
        if (AuthenticationManager *auth = authManager(); auth && auth->currentUser()) {
            const QString username = auth->currentUser()->username;
            if (m_creator == defaultCreatorName)
                m_creator = username;
            if (m_assignee == defaultAssigneeName)
                m_assignee = username;
        }
    }
    render();
}

QString CreateAgileTicketSheet::contextQuery() const
{
    QStringList parts;
    if (!m_title.isEmpty())
        parts.append(m_title);
    if (m_mainFile)
        parts.append(QStringLiteral("Main File: ") + lastPathComponent(m_mainFile->path()));
    if (!m_summary.isEmpty())
        parts.append(m_summary);
    return parts.join(QStringLiteral("\n\n"));
}

QList<CreateAgileTicketSheet::Hit> CreateAgileTicketSheet::sortedByDistance(QList<Hit> hits)
{
    return ContextFileSearch::sortedByDistance(std::move(hits));
}

void CreateAgileTicketSheet::openFileChooser()
{
    if (m_isSearching)
        return;
    m_isSearching = true;
    render();
    startDetached(searchContextFiles(), this, {});
}

QCoro::Task<> CreateAgileTicketSheet::searchContextFiles()
{
    QPointer<CreateAgileTicketSheet> self(this);
    ContextFileSearch::Request request;
    request.query = contextQuery();
    request.index = m_inputs.vectorIndex;
    request.count = 200;
    // A missing index or a failed search only means no suggestions: the chooser opens empty.
    request.failure = ContextFileSearch::Failure::empty;
    QList<Hit> hits = co_await ContextFileSearch::run(std::move(request));
    if (!self)
        co_return;
    m_searchHits = std::move(hits);
    m_isSearching = false;
    showFileChooser();
    render();
}

void CreateAgileTicketSheet::showFileChooser()
{
    FileChooserSheet::present(m_fileChooser, this, [this] {
        FileChooserSheet::Inputs inputs;
        inputs.hits = Binding<QList<Hit>>::to(&m_searchHits);
        inputs.selection = {[this] { return m_associatedFiles; },
                            [this](const QSet<QUrl> &files) { setAssociatedFiles(files); }};
        inputs.mainFile = Binding<std::optional<QUrl>>{[this] { return m_mainFile; },
                                                       [this](const std::optional<QUrl> &file) { setMainFile(file); }};
        inputs.onConfirm = [this] {
            if (m_mainFile)
                m_associatedFiles.insert(*m_mainFile);
            closeFileChooser();
        };
        inputs.onCancel = [this] { closeFileChooser(); };
        return inputs;
    });
}

void CreateAgileTicketSheet::closeFileChooser()
{
    FileChooserSheet::endPresentation(m_fileChooser);
    render();
}

void CreateAgileTicketSheet::submit()
{
    if (!m_mainFile || m_isSaving)
        return;
    m_isSaving = true;
    m_errorMessage.reset();
    SaveRequest request;
    request.title = trimmedText(m_title);
    request.summary = trimmedText(m_summary);
    request.creator = trimmedText(m_creator).isEmpty() ? defaultCreatorName : m_creator;
    request.assignee = trimmedText(m_assignee).isEmpty() ? defaultAssigneeName : m_assignee;
    request.mainFile = *m_mainFile;
    render();
    startDetached(save(std::move(request)), this, {});
}

// A failed save or delete: the sheet stays open with the reason in its
// banner, and the button works again.
void CreateAgileTicketSheet::showSaveFailure(const QString &message)
{
    m_errorMessage = message;
    m_isSaving = false;
    render();
}

void CreateAgileTicketSheet::saveStore(ModelContext *context)
{
    if (!context)
        return;
    try {
        context->save();
    } catch (...) {
        Console::line(QStringLiteral("Error saving ticket: ") + describe(std::current_exception()));
    }
}

QCoro::Task<> CreateAgileTicketSheet::save(SaveRequest request)
{
    QPointer<CreateAgileTicketSheet> self(this);
    QPointer<AgileTicketService> service = m_inputs.service;
    const QList<QUrl> associated(m_associatedFiles.cbegin(), m_associatedFiles.cend());

    if (QPointer<AgileTicket> ticket = m_inputs.ticketToEdit) {
        ticket->setTitle(request.title);
        ticket->setSummary(request.summary);
        ticket->setCreator(request.creator);
        ticket->setAssignee(request.assignee);
        ticket->setMainFile(request.mainFile);
        ticket->setAssociatedFilesArray(associated);
        ticket->setNewFileRequests(m_newFileRequests);
        ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
        if (service) {
            saveStore(service->modelContext());
            if (Project *project = ticket->parent()) {
                std::optional<QString> failure;
                QString shown;
                try {
                    auto update = service->updateTicket(ticket, project->projectId());
                    co_await std::move(update);
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    failure = describe(error);
                    // No connection says where to and why; the server's own
                    // refusals keep their generic line.
                    shown = TransportError::isTransportFailure(error) ? *failure : describeGenerically(error);
                }
                if (failure) {
                    // Kept open: the edit is stored here, pending, and goes to
                    // the server with the next sync, or with Save now.
                    Console::line(QStringLiteral("Failed to sync update ticket: ") + *failure);
                    if (self)
                        showSaveFailure(QStringLiteral("Failed to sync: ") + shown
                                        + QStringLiteral("\nThe change is kept here and will be sent when the server can be reached."));
                    co_return;
                }
            }
        }
        if (!self || !ticket)
            co_return;
        if (m_inputs.onCreate)
            m_inputs.onCreate(ticket);
        if (self) {
            m_isSaving = false;
            render();
        }
        co_return;
    }

    const TicketStatus status = AgileTicketService::isAutoEnqueueEnabled() ? TicketStatus::workQueue : TicketStatus::backlog;
    AgileTicket *created = nullptr;
    if (service) {
        const QUuid creatorId = QUuid::createUuid();
        const QUuid assigneeId = QUuid::createUuid();
        // Taken now: the sheet may be closed while the ticket is uploaded.
        const QList<QUrl> newFileRequests = m_newFileRequests;
        std::optional<QString> failure;
        QString shown;
        try {
            auto create = service->createTicket(m_inputs.project, request.title, request.summary, request.creator,
                                                creatorId, request.assignee, assigneeId, status, request.mainFile,
                                                m_associatedFiles);
            created = co_await std::move(create);
        } catch (...) {
            failure = describe(std::current_exception());
            shown = describeGenerically(std::current_exception());
        }
        if (failure) {
            Console::line(QStringLiteral("Error saving ticket: ") + *failure);
            if (self)
                showSaveFailure(QStringLiteral("Failed to sync: ") + shown);
            co_return;
        }
        // The stored ticket gets its requested files whether or not the sheet
        // is still open: it runs later without them otherwise. Stored now
        // rather than at some later save, so a quit right after creating does
        // not lose them.
        if (created) {
            created->setNewFileRequests(newFileRequests);
            if (service)
                saveStore(service->modelContext());
        }
        if (!self)
            co_return;
        if (!created) {
            m_isSaving = false;
            render();
            co_return;
        }
    } else {
        const QDateTime createdAt = QDateTime::currentDateTimeUtc();
        const QDateTime updatedAt = QDateTime::currentDateTimeUtc();
        // In no store: the presenter decides what becomes of it; it lives as long as the presenter.
        created = new AgileTicket({.title = request.title,
                                   .summary = request.summary,
                                   .creator = request.creator,
                                   .assignee = request.assignee,
                                   .status = status,
                                   .mainFile = request.mainFile,
                                   .createdAt = createdAt,
                                   .updatedAt = updatedAt,
                                   .associatedFiles = m_associatedFiles,
                                   .newFileRequests = m_newFileRequests},
                                  parentWidget() ? static_cast<QObject *>(parentWidget()) : static_cast<QObject *>(this));
    }
    if (m_inputs.onCreate)
        m_inputs.onCreate(created);
    if (self) {
        m_isSaving = false;
        render();
    }
}

void CreateAgileTicketSheet::askToDelete()
{
    if (m_deleteConfirmation)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete Ticket?"),
                                QStringLiteral("Are you sure you want to delete this ticket? This action cannot be undone."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setTextFormat(Qt::PlainText);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteButton"));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(remove, &QPushButton::clicked, this, &CreateAgileTicketSheet::confirmDelete);
    m_deleteConfirmation = box;
    box->open();
}

void CreateAgileTicketSheet::confirmDelete()
{
    QPointer<AgileTicket> ticket = m_inputs.ticketToEdit;
    if (!ticket || m_isSaving)
        return;
    m_isSaving = true;
    m_errorMessage.reset();
    render();
    startDetached(deleteTicket(ticket), this, {});
}

QCoro::Task<> CreateAgileTicketSheet::deleteTicket(QPointer<AgileTicket> ticket)
{
    QPointer<CreateAgileTicketSheet> self(this);
    if (AgileTicketService *service = m_inputs.service) {
        std::optional<QString> failure;
        QString shown;
        try {
            auto remove = service->deleteTicket(ticket);
            co_await std::move(remove);
        } catch (...) {
            failure = describe(std::current_exception());
            shown = describeGenerically(std::current_exception());
        }
        if (failure) {
            Console::line(QStringLiteral("Error deleting ticket: ") + *failure);
            if (self)
                showSaveFailure(QStringLiteral("Failed to delete: ") + shown);
            co_return;
        }
    } else if (ticket) {
        ticket->setStatus(TicketStatus::deleted);
        ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    }
    if (self && m_inputs.onCancel)
        m_inputs.onCancel();
}

void CreateAgileTicketSheet::reject()
{
    if (m_isSaving)
        return;
    if (m_inputs.onCancel)
        m_inputs.onCancel();
}

void CreateAgileTicketSheet::renderNewFiles()
{
    while (QLayoutItem *item = m_newFileRows->takeAt(0)) {
        // Later: the row's own remove button may be the one calling.
        if (QWidget *row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        delete item;
    }
    QWidget *form = m_newFilePathField->parentWidget();
    for (const QUrl &url : m_newFileRequests) {
        QFrame *row = tintedPanel(QStringLiteral("newFileRow"), 6, form);
        row->setProperty("url", url);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        auto *icon = new QLabel(row);
        icon->setPixmap(symbolIcon(QStringLiteral("doc.badge.plus")).pixmap(14, 14));
        auto *name = new QLabel(lastPathComponent(url.path()), row);
        name->setObjectName(QStringLiteral("newFileName"));
        name->setTextFormat(Qt::PlainText);
        name->setFont(textStyleFont(TextStyle::caption, name->font()));
        name->setToolTip(plainToolTip(url.toDisplayString(QUrl::PreferLocalFile)));
        QToolButton *remove = removeButton(QStringLiteral("removeNewFileButton"), row);
        connect(remove, &QToolButton::clicked, this, [this, url] { removeNewFileRequest(url); });
        line->addWidget(icon);
        line->addWidget(name);
        line->addStretch();
        line->addWidget(remove);
        m_newFileRows->addWidget(row);
    }
}

void CreateAgileTicketSheet::render()
{
    m_rendering = true;
    const auto sync = [](QLineEdit *edit, const QString &text) {
        if (edit->text() != text)
            edit->setText(text);
    };
    sync(m_titleField, m_title);
    sync(m_assigneeField, m_assignee);
    sync(m_creatorField, m_creator);
    sync(m_newFilePathField, m_newFilePathInput);
    if (m_summaryField->toPlainText() != m_summary)
        m_summaryField->setPlainText(m_summary);
    m_rendering = false;

    m_savingSpinner->setVisible(m_isSaving);
    m_errorBanner->setVisible(m_errorMessage.has_value());
    m_errorText->setText(m_errorMessage.value_or(QString()));

    m_noMainFile->setVisible(!m_mainFile);
    m_mainFileName->setVisible(m_mainFile.has_value());
    m_clearMainFileButton->setVisible(m_mainFile.has_value());
    if (m_mainFile) {
        m_mainFileText->setText(lastPathComponent(m_mainFile->path()));
        m_mainFileText->setToolTip(plainToolTip(m_mainFile->toDisplayString(QUrl::PreferLocalFile)));
    }

    const QList<QUrl> chips(m_associatedFiles.cbegin(), m_associatedFiles.cend());
    if (QSet<QUrl>(m_chips->urls().cbegin(), m_chips->urls().cend()) != m_associatedFiles)
        m_chips->setUrls(chips);
    const int chipsHeight = m_associatedFiles.isEmpty() ? chipsHeightEmpty : chipsHeightWithFiles;
    if (m_chips->maximumHeight() != chipsHeight) {
        ViewAnimation::animate(m_chips, "minimumHeight", chipsHeight, chipsAnimationMs);
        ViewAnimation::animate(m_chips, "maximumHeight", chipsHeight, chipsAnimationMs);
    }
    m_searchingSpinner->setVisible(m_isSearching);

    m_newFilePathField->setPlaceholderText(m_mainFile ? QStringLiteral("e.g. NewFile.swift (relative to Main File)")
                                                      : QStringLiteral("e.g. Sources/Models/NewModel.swift"));
    const bool typedPath = !trimmedOfSpacesAndTabs(m_newFilePathInput).isEmpty();
    const bool addable = typedPath && canAddNewFile();
    m_newFileWarning->setVisible(typedPath && !addable);

    const bool idle = !m_isSaving;
    m_titleField->setEnabled(idle);
    m_assigneeField->setEnabled(idle);
    m_creatorField->setEnabled(idle);
    m_summaryField->setEnabled(idle);
    m_chooseButton->setEnabled(!m_isSearching && idle);
    m_manageFilesButton->setEnabled(!m_isSearching && idle);
    m_clearMainFileButton->setEnabled(idle);
    m_clearAttachmentsButton->setEnabled(!m_associatedFiles.isEmpty() && idle);
    m_newFilePathField->setEnabled(idle);
    m_addNewFileButton->setEnabled(addable && idle);
    if (m_deleteButton)
        m_deleteButton->setEnabled(idle);
    m_cancelButton->setEnabled(idle);
    m_saveButton->setEnabled(canSave() && idle);
    if (m_newFileRows->count() != m_newFileRequests.size())
        renderNewFiles();
}

} // namespace doveraz
