/*
 * Runs the dialog in which a ticket is created or edited. m_state holds what the form shows; the
 * handlers change it and call render(), which derives visible and enabled widgets from it.
 * Searching for files and storing run as detached coroutines, flagged by isSearching and isSaving
 * so that a second start is turned away; they hold a QPointer to the sheet and test it after
 * waiting, since the sheet can be destroyed meanwhile. A stored ticket goes to the presenter
 * through onCreate, a cancel or finished deletion through onCancel; closing the sheet is left to
 * the presenter.
 */
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"

#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Index/ContextFileSearch.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/Create/AgileTicketSaver.h"
#include "Doveraz/Tickets/Create/TicketFilePaths.h"
#include "Doveraz/Tickets/Create/TicketSheetBanner.h"
#include "Doveraz/Workspace/FileChooserSheet.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/ScrollColumn.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace doveraz {

// These names are more than first values: onAppear() takes a field that still holds one as
// untouched and puts the user's name there, and submit() falls back on them for a blank field.
const QString CreateAgileTicketSheet::defaultCreatorName = QStringLiteral("Me");
const QString CreateAgileTicketSheet::defaultAssigneeName = QStringLiteral("Unassigned");

namespace {

// Strips line breaks as well as spaces, so a summary made of empty lines becomes empty.
QString trimmedText(const QString &text)
{
    return text.trimmed();
}

} // namespace

// Fills m_state first, builds the widgets around it and renders once at the end. The user's name
// and the initial focus are not set here but when the sheet is shown.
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
        m_state.title = ticket->title();
        m_state.summary = ticket->summary();
        m_state.creator = ticket->creator();
        m_state.assignee = ticket->assignee();
        // A ticket without a main file gives an empty url. It stays out of the optional, because
        // canSave() and newFileURL() go by whether the optional has a value.
        if (!ticket->mainFile().isEmpty())
            m_state.mainFile = ticket->mainFile();
        const QList<QUrl> files = ticket->associatedFilesArray();
        m_state.associatedFiles = QSet<QUrl>(files.cbegin(), files.cend());
        m_state.newFileRequests = ticket->newFileRequests();
    } else {
        m_state.summary = m_inputs.initialSummary.value_or(QString());
        m_state.creator = defaultCreatorName;
        m_state.assignee = defaultAssigneeName;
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

    // Made ahead of the form, which borrows the error text's palette for its own warning.
    const TicketSheetBanner banner = TicketSheetBanner::make(this, QStringLiteral("ticketSheetError"));
    m_errorBanner = banner.frame;
    m_errorText = banner.text;
    layout->addWidget(m_errorBanner);

    const ScrollColumn formColumn = verticalScrollColumn(this);
    formColumn.area->setObjectName(QStringLiteral("formScrollArea"));
    formColumn.column->setContentsMargins(0, 0, 0, 0);
    m_form = new CreateAgileTicketForm(m_errorText->palette(), formColumn.content);
    formColumn.column->addWidget(m_form);
    layout->addWidget(formColumn.area, 1);
    layout->addWidget(horizontalDivider(this));

    auto *buttons = new QHBoxLayout;
    // A new ticket has nothing to delete, so the button is made for an edit alone; render() and
    // the connection below test for it.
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
    // Enter presses this button; Cancel and Delete are taken out of the auto-default buttons so
    // that focusing them does not change that.
    m_saveButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    // Makes the handler for one text of the state: the member pointer says which. The render that
    // follows brings Save and the new-file warning up to date with each change.
    const auto edited = [this](QString State::*field) {
        return [this, field](const QString &text) {
            m_state.*field = text;
            render();
        };
    };
    connect(m_form, &CreateAgileTicketForm::titleEdited, this, edited(&State::title));
    connect(m_form, &CreateAgileTicketForm::summaryEdited, this, edited(&State::summary));
    connect(m_form, &CreateAgileTicketForm::creatorEdited, this, edited(&State::creator));
    connect(m_form, &CreateAgileTicketForm::assigneeEdited, this, edited(&State::assignee));
    connect(m_form, &CreateAgileTicketForm::newFilePathEdited, this, edited(&State::newFilePathInput));
    connect(m_form, &CreateAgileTicketForm::chooseFilesClicked, this, &CreateAgileTicketSheet::openFileChooser);
    connect(m_form, &CreateAgileTicketForm::clearMainFileClicked, this, [this] { setMainFile(std::nullopt); });
    connect(m_form, &CreateAgileTicketForm::clearAttachmentsClicked, this, [this] { setAssociatedFiles({}); });
    connect(m_form, &CreateAgileTicketForm::addNewFileClicked, this, &CreateAgileTicketSheet::addNewFile);
    connect(m_form, &CreateAgileTicketForm::removeNewFileClicked, this, &CreateAgileTicketSheet::removeNewFileRequest);
    connect(m_cancelButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::reject);
    connect(m_saveButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::submit);
    if (m_deleteButton)
        connect(m_deleteButton, &QPushButton::clicked, this, &CreateAgileTicketSheet::askToDelete);

    // Comes last because it touches the form, the banner and the buttons, which must all exist by
    // then.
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
    return m_form->focusedField();
}

// The rule behind the Save button: a title of blanks alone does not count, and a main file is
// required.
bool CreateAgileTicketSheet::canSave() const
{
    return !trimmedText(m_state.title).isEmpty() && m_state.mainFile.has_value();
}

QUrl CreateAgileTicketSheet::newFileURL() const
{
    const QString path = trimmedOfSpacesAndTabs(m_state.newFilePathInput);
    if (m_state.mainFile)
        return appendingPathComponents(m_state.mainFile->adjusted(QUrl::RemoveFilename), path);
    if (Project *project = m_inputs.project) {
        // Strict parsing makes a malformed root invalid instead of repairing it, and an empty text
        // gives an empty url. In both cases the path is taken on its own below.
        const QUrl root(project->urlString(), QUrl::StrictMode);
        if (root.isValid() && !root.isEmpty())
            return appendingPathComponents(root, path);
    }
    return fileURLFromPath(path);
}

// Called from render(), so the disk is asked again after each typed character and each change of
// the main file.
bool CreateAgileTicketSheet::canAddNewFile() const
{
    if (trimmedOfSpacesAndTabs(m_state.newFilePathInput).isEmpty())
        return false;
    const QUrl url = newFileURL();
    const QFileInfo info(url.isLocalFile() ? url.toLocalFile() : url.path());
    // exists() follows links and is false for one whose target is missing. The second test makes
    // such a link count as taken too, since the name is in use.
    return !info.exists() && !info.isSymLink();
}

void CreateAgileTicketSheet::addNewFile()
{
    // Asked again at the press: a file may have appeared at the path since the last render enabled
    // the button.
    if (trimmedOfSpacesAndTabs(m_state.newFilePathInput).isEmpty() || !canAddNewFile() || m_state.isSaving)
        return;
    const QUrl url = newFileURL();
    // A path already on the list is not added twice, but the input is cleared all the same, as
    // after a normal add.
    if (!m_state.newFileRequests.contains(url))
        m_state.newFileRequests.append(url);
    m_state.newFilePathInput.clear();
    render();
}

void CreateAgileTicketSheet::removeNewFileRequest(const QUrl &url)
{
    m_state.newFileRequests.removeAll(url);
    render();
}

// Used by the form's clear button and by the file chooser. The render also checks the typed
// new-file path again, which now has another base folder and may be free where it was taken
// before. Attachments are left as they are.
void CreateAgileTicketSheet::setMainFile(const std::optional<QUrl> &file)
{
    m_state.mainFile = file;
    render();
}

void CreateAgileTicketSheet::setAssociatedFiles(const QSet<QUrl> &files)
{
    m_state.associatedFiles = files;
    render();
}

void CreateAgileTicketSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Running onAppear() for those would pull the focus back to the title.
    if (!event->spontaneous())
        onAppear();
}

void CreateAgileTicketSheet::onAppear()
{
    m_form->focusTitle();
    // The main file counts as one of the ticket's files, so it is put among the attachments; in a
    // set, adding it again changes nothing.
    if (m_state.mainFile)
        m_state.associatedFiles.insert(*m_state.mainFile);
    if (!isEditing()) {
        if (m_state.summary.isEmpty() && m_inputs.initialSummary)
            m_state.summary = *m_inputs.initialSummary;
        // Without a signed-in user the default names stay. Creator and assignee are tested one by
        // one, so a name already changed is kept while the other is filled in. An edited ticket
        // does not come here and keeps its own names.
        if (AuthenticationManager *auth = authManager(); auth && auth->currentUser()) {
            const QString username = auth->currentUser()->username;
            if (m_state.creator == defaultCreatorName)
                m_state.creator = username;
            if (m_state.assignee == defaultAssigneeName)
                m_state.assignee = username;
        }
    }
    render();
}

// Joins the filled-in parts with a blank line between them: the title "Fix login" with the main
// file App.swift and no summary gives "Fix login", a blank line and "Main File: App.swift". With
// nothing filled in the query is empty.
QString CreateAgileTicketSheet::contextQuery() const
{
    QStringList parts;
    if (!m_state.title.isEmpty())
        parts.append(m_state.title);
    if (m_state.mainFile)
        parts.append(QStringLiteral("Main File: ") + lastPathComponent(m_state.mainFile->path()));
    if (!m_state.summary.isEmpty())
        parts.append(m_state.summary);
    return parts.join(QStringLiteral("\n\n"));
}

QList<CreateAgileTicketSheet::Hit> CreateAgileTicketSheet::sortedByDistance(QList<Hit> hits)
{
    return ContextFileSearch::sortedByDistance(std::move(hits));
}

void CreateAgileTicketSheet::openFileChooser()
{
    if (m_state.isSearching)
        return;
    // Set and rendered before the search starts, so the spinner shows and both file buttons are
    // off while it runs.
    m_state.isSearching = true;
    render();
    startDetached(searchContextFiles(), this, {});
}

QCoro::Task<> CreateAgileTicketSheet::searchContextFiles()
{
    // Taken before the wait. If the sheet is destroyed during the search, touching a member
    // afterwards would use freed memory, so self is tested before the results are stored.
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
    // Kept in a member because the chooser is bound to its address; a local list would be gone
    // while the chooser is still open. It has to be filled before the chooser is shown.
    m_searchHits = std::move(hits);
    m_state.isSearching = false;
    showFileChooser();
    render();
}

void CreateAgileTicketSheet::showFileChooser()
{
    // The chooser gets accessors to the sheet's state and no copy of it: what it writes goes
    // through the setters, which store and render at once. Confirming therefore has no selection
    // to carry over, and cancelling just closes the chooser.
    FileChooserSheet::present(m_fileChooser, this, [this] {
        FileChooserSheet::Inputs inputs;
        inputs.hits = Binding<QList<Hit>>::to(&m_searchHits);
        inputs.selection = {[this] { return m_state.associatedFiles; },
                            [this](const QSet<QUrl> &files) { setAssociatedFiles(files); }};
        inputs.mainFile = Binding<std::optional<QUrl>>{[this] { return m_state.mainFile; },
                                                       [this](const std::optional<QUrl> &file) { setMainFile(file); }};
        inputs.onConfirm = [this] {
            // The main file may have been picked in the chooser without being ticked as an
            // attachment; this adds it. The render comes with closeFileChooser().
            if (m_state.mainFile)
                m_state.associatedFiles.insert(*m_state.mainFile);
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
    // Both conditions matter: the main file is dereferenced below, and a second press while saving
    // would store the ticket twice.
    if (!m_state.mainFile || m_state.isSaving)
        return;
    m_state.isSaving = true;
    // The reason for an earlier failure leaves the banner as soon as a new try begins.
    m_errorMessage.reset();
    render();
    // A copy of the form as it is now: the sheet may change or close while
    // the ticket is away.
    AgileTicket::Fields fields;
    fields.title = trimmedText(m_state.title);
    fields.summary = trimmedText(m_state.summary);
    // A blank name falls back on the default, while any other is passed on as typed: two spaces
    // become "Me", but a name with a space before it keeps that space. Title and summary are
    // trimmed.
    fields.creator = trimmedText(m_state.creator).isEmpty() ? defaultCreatorName : m_state.creator;
    fields.assignee = trimmedText(m_state.assignee).isEmpty() ? defaultAssigneeName : m_state.assignee;
    fields.mainFile = *m_state.mainFile;
    fields.associatedFiles = m_state.associatedFiles;
    fields.newFileRequests = m_state.newFileRequests;
    startDetached(save(std::move(fields)), this, {});
}

// A failed save or delete: the sheet stays open with the reason in its
// banner, and the button works again.
void CreateAgileTicketSheet::showSaveFailure(const QString &message)
{
    m_errorMessage = message;
    m_state.isSaving = false;
    render();
}

// Edits the given ticket when there is one, else creates one. Failures go to the console even if
// the sheet is gone; the banner, the state and onCreate are reached after a wait only while self
// is alive.
QCoro::Task<> CreateAgileTicketSheet::save(AgileTicket::Fields fields)
{
    QPointer<CreateAgileTicketSheet> self(this);

    if (QPointer<AgileTicket> ticket = m_inputs.ticketToEdit) {
        const AgileTicketSaver::Outcome outcome = co_await AgileTicketSaver::update(m_inputs.service, ticket, fields);
        if (outcome.failure) {
            // Kept open: the edit is stored here and, unless the server
            // refused it, pending: it goes to the server with the next sync,
            // or with Save now. A refused one is not sent again.
            Console::line(QStringLiteral("Failed to sync update ticket: ") + *outcome.failure);
            if (self)
                showSaveFailure(QStringLiteral("Failed to sync: ") + outcome.shown
                                + (outcome.editKept ? QStringLiteral("\nThe change is kept here and will be sent when the server can be reached.")
                                                    : QString()));
            co_return;
        }
        // The sheet or the ticket can have been destroyed during the upload; in either case there
        // is no one to tell or nothing to hand over.
        if (!self || !ticket)
            co_return;
        // An edited ticket is reported through the same callback as a new one.
        if (m_inputs.onCreate)
            m_inputs.onCreate(ticket);
        // Tested once more, because the presenter may destroy the sheet from inside the callback.
        if (self) {
            m_state.isSaving = false;
            render();
        }
        co_return;
    }

    // Decided for new tickets alone; the edit above has returned by now and leaves the ticket's
    // status as it was.
    fields.status = AgileTicketSaver::newTicketStatus();
    AgileTicket *created = nullptr;
    if (m_inputs.service) {
        const AgileTicketSaver::Outcome outcome = co_await AgileTicketSaver::create(
            m_inputs.service, m_inputs.project, fields, QStringLiteral("Error saving ticket: "));
        if (outcome.failure) {
            Console::line(QStringLiteral("Error saving ticket: ") + *outcome.failure);
            if (self)
                showSaveFailure(QStringLiteral("Failed to sync: ") + outcome.shown);
            co_return;
        }
        if (!self)
            co_return;
        created = outcome.ticket;
        // No failure and yet no ticket, as when the service was gone before the call began: the
        // sheet is unlocked again without a message, and onCreate is not called.
        if (!created) {
            m_state.isSaving = false;
            render();
            co_return;
        }
    } else {
        // In no store: the presenter decides what becomes of it; it lives as long as the presenter.
        created = AgileTicketSaver::createUnstored(
            fields, parentWidget() ? static_cast<QObject *>(parentWidget()) : static_cast<QObject *>(this));
    }
    // Both ways of creating meet here with a ticket. The one without a service has not waited, and
    // the other has tested self since its wait, so m_inputs can be used.
    if (m_inputs.onCreate)
        m_inputs.onCreate(created);
    if (self) {
        m_state.isSaving = false;
        render();
    }
}

void CreateAgileTicketSheet::askToDelete()
{
    // One question at a time: a further press while the box is up does nothing.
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
    // Enter in the box chooses Cancel, so a ticket is not deleted by a stray key.
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Bound to the Delete button itself, so Escape or closing the box leaves the ticket alone.
    connect(remove, &QPushButton::clicked, this, &CreateAgileTicketSheet::confirmDelete);
    m_deleteConfirmation = box;
    // open() returns at once and blocks just this window; the answer arrives through the button's
    // signal.
    box->open();
}

void CreateAgileTicketSheet::confirmDelete()
{
    // Read again at the confirmation, since the ticket may have disappeared while the box was up.
    QPointer<AgileTicket> ticket = m_inputs.ticketToEdit;
    if (!ticket || m_state.isSaving)
        return;
    // Deleting shares the flag with saving, so Save, Delete and Cancel are locked and the two
    // cannot overlap.
    m_state.isSaving = true;
    m_errorMessage.reset();
    render();
    startDetached(deleteTicket(ticket), this, {});
}

QCoro::Task<> CreateAgileTicketSheet::deleteTicket(QPointer<AgileTicket> ticket)
{
    QPointer<CreateAgileTicketSheet> self(this);
    const AgileTicketSaver::Outcome outcome = co_await AgileTicketSaver::remove(m_inputs.service, ticket);
    if (outcome.failure) {
        Console::line(QStringLiteral("Error deleting ticket: ") + *outcome.failure);
        if (self)
            showSaveFailure(QStringLiteral("Failed to delete: ") + outcome.shown);
        co_return;
    }
    // A finished deletion leaves by the callback that Cancel uses: there is no ticket left to hand
    // over through onCreate.
    if (self && m_inputs.onCancel)
        m_inputs.onCancel();
}

// Escape and the window's close button arrive here as well as Cancel. QDialog's own reject() is
// not called, so the dialog stays up until the presenter takes it down in onCancel. During a save
// or delete the request is ignored, which keeps the sheet there to show a failure.
void CreateAgileTicketSheet::reject()
{
    if (m_state.isSaving)
        return;
    if (m_inputs.onCancel)
        m_inputs.onCancel();
}

// Draws all of the sheet from m_state and m_errorMessage and changes neither, so a handler can
// call it after any change.
void CreateAgileTicketSheet::render()
{
    m_form->render(m_state, canAddNewFile());
    m_savingSpinner->setVisible(m_state.isSaving);
    m_errorBanner->setVisible(m_errorMessage.has_value());
    m_errorText->setText(m_errorMessage.value_or(QString()));
    const bool idle = !m_state.isSaving;
    if (m_deleteButton)
        m_deleteButton->setEnabled(idle);
    m_cancelButton->setEnabled(idle);
    // Save needs a complete ticket and no call under way; Cancel and Delete need just the latter.
    m_saveButton->setEnabled(canSave() && idle);
}

} // namespace doveraz
