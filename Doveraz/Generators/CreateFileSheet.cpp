/*
 * Builds the dialog in which files are queued and runs their generation from start to hand-over.
 * The form page collects the details of one file, addToQueue turns them into a request in
 * m_requests, and queueChanged then brings the footer, the summary, the buttons and the tree in
 * line with that list. createAllFiles gives the list to a FileGenerationRun and shows the log page
 * meanwhile. The flags m_isCreating and m_runEnded together decide which page and buttons are
 * visible and whether reject may close the sheet. The coroutines can outlive the sheet, so they
 * test a QPointer before they touch its members again after a wait.
 */
#include "Doveraz/Generators/CreateFileSheet.h"

#include "Doveraz/Generators/ContextFilesSection.h"
#include "Doveraz/Generators/FileCreationTree.h"
#include "Doveraz/Generators/FileGenerationLog.h"
#include "Doveraz/Generators/FileGenerationRun.h"
#include "Doveraz/Generators/StreamLogView.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/ApplicationMenu.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QCoro/QCoroTimer>

#include <QAction>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <exception>

namespace doveraz {

namespace {

// Used when the log page is built and again at the start of each run.
const QString runningHeading = QStringLiteral("Generating Content...");

// Between the last file written and the workspace taking over.
constexpr std::chrono::milliseconds finishPause(500);
// At the minimum sheet width of 800 the pages get 800 - 260 - 1 = 539 pixels, the 1 being the
// divider; the body has no margins or spacing.
constexpr int treeColumnWidth = 260;
// Bounds for std::clamp in buildForm, which needs the minimum not to exceed the maximum.
constexpr int promptMinimumLines = 4;
constexpr int promptMaximumLines = 8;

QLabel *fieldCaption(const QString &text, QWidget *parent)
{
    return secondaryLabel(textStyleLabel(text, TextStyle::caption, parent));
}

// The values are the indexes of the pages in m_body: the constructor inserts at them and
// setCreating switches to them.
enum BodyPage { formPage = 0, logPage = 1 };

// A plain child widget paints no background of its own, so the fill has to be switched on before
// the palette role shows.
QWidget *barOnWindowBackground(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    return bar;
}

// Stops at one character, so "/a//" becomes "/a" while "/" stays "/" and an empty path stays
// empty.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

// m_targetFolderURL is set from m_inputs and not from the parameter, which has been moved from by
// then; this relies on m_inputs being declared first in the class. Both pages and the footer have
// to exist before the two calls at the end, which write to their widgets.
CreateFileSheet::CreateFileSheet(Inputs inputs, QWidget *parent)
    : QDialog(parent)
    , m_inputs(std::move(inputs))
    , m_targetFolderURL(m_inputs.initialFolderURL)
{
    setObjectName(QStringLiteral("createFileSheet"));
    setWindowTitle(QStringLiteral("Create Files"));
    setMinimumSize(800, 500);

    auto *header = barOnWindowBackground(this);
    auto *title = textStyleLabel(QStringLiteral("Create Files"), TextStyle::headline, header, QFont::DemiBold);
    title->setObjectName(QStringLiteral("createFileTitle"));
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), header);
    m_cancelButton->setObjectName(QStringLiteral("createFileCancelButton"));
    // Push buttons in a dialog are auto-default and would take over Enter once focused; with this
    // off, "Create All" remains the default button.
    m_cancelButton->setAutoDefault(false);
    // The button goes through reject, as Escape and the window's close do, so one test there
    // covers all three.
    connect(m_cancelButton, &QPushButton::clicked, this, &CreateFileSheet::reject);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    headerLayout->addWidget(m_cancelButton);

    auto *body = new QWidget(this);
    m_tree = new FileCreationTree(m_inputs.projectRootURL, m_inputs.initialFolderURL, body);
    m_tree->setFixedWidth(treeColumnWidth);
    m_tree->setAutoFillBackground(true);
    m_tree->setBackgroundRole(QPalette::Base);
    connect(m_tree, &FileCreationTree::targetFolderChanged, this, &CreateFileSheet::setTargetFolder);
    connect(m_tree, &FileCreationTree::removeRequested, this, &CreateFileSheet::removeRequest);
    m_body = new QStackedWidget(body);
    m_body->setObjectName(QStringLiteral("createFileBody"));
    // The pages are inserted in index order, 0 then 1. Both builders return widgets without a
    // parent, and the stack takes ownership of them here.
    m_body->insertWidget(formPage, buildForm());
    m_body->insertWidget(logPage, buildLog());
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(m_tree);
    auto *treeEdge = verticalDivider(body);
    treeEdge->setFixedWidth(1);
    bodyLayout->addWidget(treeEdge);
    bodyLayout->addWidget(m_body, 1);

    auto *footer = barOnWindowBackground(this);
    m_countLabel = secondaryLabel(new QLabel(footer));
    m_countLabel->setObjectName(QStringLiteral("queueCountLabel"));
    m_createAllButton = new QPushButton(QStringLiteral("Create All"), footer);
    m_createAllButton->setObjectName(QStringLiteral("createAllButton"));
    // Enter in the sheet presses this button; updateButtons keeps it disabled while the queue is
    // empty.
    m_createAllButton->setDefault(true);
    // The empty queue is ruled out here, as createAllFiles itself tests only for a run already
    // under way.
    connect(m_createAllButton, &QPushButton::clicked, this, [this] {
        if (!m_isCreating && !m_requests.isEmpty())
            startDetached(createAllFiles(), this, {});
    });
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->addWidget(m_countLabel);
    footerLayout->addStretch();
    footerLayout->addWidget(m_createAllButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(horizontalDivider(this));
    layout->addWidget(body, 1);
    layout->addWidget(horizontalDivider(this));
    layout->addWidget(footer);

    // The window below is blocked while the sheet is up, and with it the
    // shortcuts of its menu bar: Quit must still reach the application.
    if (parent) {
        // The action is only attached to the sheet as well, which makes its shortcut work in this
        // window; its owner stays the same.
        if (QAction *quit = ApplicationMenu::quitActionOf(parent->window()))
            addAction(quit);
    }

    // The member already holds this folder, but the setter is what fills the location label and
    // its tooltip.
    setTargetFolder(m_targetFolderURL);
    queueChanged();
}

CreateFileSheet::~CreateFileSheet() = default;

// Builds the page for one new file with the queue's summary below it. It fills the member pointers
// to the fields, which addToQueue, updateButtons and setTargetFolder use without a null test.
QWidget *CreateFileSheet::buildForm()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("createFileForm"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the form follow the width of the viewport instead of keeping its own size.
    scroll->setWidgetResizable(true);
    auto *form = new QWidget(scroll);
    auto *formLayout = new QVBoxLayout(form);

    auto *details = new QGroupBox(QStringLiteral("New File Details"), form);
    details->setObjectName(QStringLiteral("newFileDetails"));
    auto *detailsLayout = new QVBoxLayout(details);

    m_nameField = new QLineEdit(details);
    m_nameField->setObjectName(QStringLiteral("newFileNameField"));
    m_nameField->setPlaceholderText(QStringLiteral("Filename (e.g. Service.swift)"));
    // updateButtons also touches "Create All", which the constructor makes after this form, so the
    // name must not change while the form is still being built.
    connect(m_nameField, &QLineEdit::textChanged, this, &CreateFileSheet::updateButtons);
    detailsLayout->addWidget(m_nameField);

    // Each field's caption sits on its row or right above it, in the style of
    // "Context Files" below. The location is one row, caption then path, so its
    // empty path (the project root) never reads as a caption of the prompt.
    auto *locationRow = new QHBoxLayout;
    locationRow->setSpacing(8);
    QLabel *locationCaption = fieldCaption(QStringLiteral("Location"), details);
    locationCaption->setObjectName(QStringLiteral("locationCaption"));
    locationRow->addWidget(locationCaption);
    m_location = new ElidedLabel(Qt::ElideMiddle, details);
    m_location->setObjectName(QStringLiteral("locationLabel"));
    m_location->setFont(textStyleFont(TextStyle::caption, font()));
    m_location->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    secondaryLabel(m_location);
    locationRow->addWidget(m_location, 1);
    detailsLayout->addLayout(locationRow);

    m_promptField = new QPlainTextEdit(details);
    m_promptField->setObjectName(QStringLiteral("generationPromptField"));
    m_promptField->setPlaceholderText(QStringLiteral("Generation Prompt"));
    QLabel *promptCaption = fieldCaption(QStringLiteral("Generation Prompt"), details);
    promptCaption->setObjectName(QStringLiteral("generationPromptCaption"));
    promptCaption->setBuddy(m_promptField);
    detailsLayout->addWidget(promptCaption);
    m_promptField->setToolTip(
        QStringLiteral("Describe what this file should contain. The AI will generate the initial code."));
    // Tab moves on to the next field instead of putting a tab character into the prompt.
    m_promptField->setTabChangesFocus(true);
    // Grows with its text from four lines to eight, then scrolls.
    const auto fitPrompt = [this] {
        // An empty prompt counts as one line and is raised to 4; a prompt of 12 lines is cut to 8.
        const int lines = std::clamp(m_promptField->document()->lineCount(), promptMinimumLines, promptMaximumLines);
        const QMargins margins = m_promptField->contentsMargins();
        // Text lines plus the document margin and the widget's margins at both ends: 6 lines of 16
        // pixels with a document margin of 4 and widget margins of 1 make 96 + 8 + 2 = 106.
        m_promptField->setFixedHeight(lines * m_promptField->fontMetrics().lineSpacing()
                                      + int(2 * m_promptField->document()->documentMargin()) + margins.top()
                                      + margins.bottom());
    };
    connect(m_promptField->document(), &QTextDocument::contentsChanged, this, fitPrompt);
    // The signal fires only on a change, so the height for the empty prompt is set by hand once.
    fitPrompt();
    detailsLayout->addWidget(m_promptField);

    ContextFilesSection::Inputs contextInputs;
    contextInputs.vectorIndex = m_inputs.vectorIndex;
    contextInputs.fileMap = m_inputs.fileMap;
    // Reads the fields when it is called, not now, so the section gets the name and prompt as they
    // stand at that moment. The section sits inside this sheet's form, as the fields do.
    contextInputs.queryParts = [this] {
        return std::pair<QString, QString>(m_nameField->text(), m_promptField->toPlainText());
    };
    m_contextFiles = new ContextFilesSection(std::move(contextInputs), details);
    detailsLayout->addWidget(m_contextFiles);

    auto *addRow = new QHBoxLayout;
    addRow->addStretch();
    m_addButton = new QPushButton(QStringLiteral("Add to Queue"), details);
    m_addButton->setObjectName(QStringLiteral("addToQueueButton"));
    m_addButton->setAutoDefault(false);
    connect(m_addButton, &QPushButton::clicked, this, &CreateFileSheet::addToQueue);
    addRow->addWidget(m_addButton);
    detailsLayout->addLayout(addRow);
    formLayout->addWidget(details);

    m_queueSummary = new QGroupBox(QStringLiteral("Queue Summary"), form);
    m_queueSummary->setObjectName(QStringLiteral("queueSummary"));
    // rebuildQueueSummary deletes whatever this layout holds, so nothing but the request rows may
    // be put into it.
    m_queueRows = new QVBoxLayout(m_queueSummary);
    formLayout->addWidget(m_queueSummary);
    // Takes up the spare height, so the two boxes stay at the top of a tall page.
    formLayout->addStretch();

    scroll->setWidget(form);
    return scroll;
}

// Builds the page shown during and after a run. The view and the log exist once per sheet;
// createAllFiles clears the log for each run instead of making a new one.
QWidget *CreateFileSheet::buildLog()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_logHeading = textStyleLabel(runningHeading, TextStyle::headline, page, QFont::DemiBold);
    m_logHeading->setObjectName(QStringLiteral("createFileLogHeading"));
    m_logHeading->setContentsMargins(12, 12, 12, 4);
    layout->addWidget(m_logHeading);
    m_logView = new StreamLogView(page);
    m_logView->setObjectName(QStringLiteral("createFileLog"));
    m_logView->setFont(textStyleFont(TextStyle::caption, QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    m_logView->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the text width constant, so lines do not wrap anew once the
    // log outgrows the view.
    m_logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_logView->document()->setDocumentMargin(8);
    layout->addWidget(m_logView, 1);
    // The log is owned by the sheet and writes into the view, which therefore has to be made
    // first.
    m_log = new FileGenerationLog(m_logView, this);
    return page;
}

// Compares the paths as text, without resolving links or "..". With the root "/p", the folder
// "/p/Sources/" gives "/Sources", "/p" gives an empty text and "/pq" is returned whole.
QString CreateFileSheet::locationText(const QUrl &folderURL, const QUrl &projectRootURL)
{
    const QString folder = withoutTrailingSlash(folderURL.toLocalFile());
    const QString root = withoutTrailingSlash(projectRootURL.toLocalFile());
    if (folder == root)
        return {};
    // Only a leading root, and only at a folder boundary: "/p" is no prefix of "/pq".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
    // The cut leaves the slash in front: "/p/Sources" loses the two characters of "/p". A root of
    // "/" gives an empty prefix, and the folder then goes out whole below, as it already starts
    // with the slash.
    if (!prefix.isEmpty() && folder.startsWith(prefix + QLatin1Char('/')))
        return folder.mid(prefix.size());
    // A folder outside the project is shown with its full path.
    return folder;
}

// Concerns only requests queued from now on; those in the queue carry their own folder. The
// tooltip has the full path, since the label drops the root and may be elided.
void CreateFileSheet::setTargetFolder(const QUrl &folderURL)
{
    m_targetFolderURL = folderURL;
    m_location->setText(locationText(folderURL, m_inputs.projectRootURL));
    m_location->setToolTip(folderURL.toLocalFile());
}

void CreateFileSheet::addToQueue()
{
    // Tested here as well as through the disabled button, because the method is public and can be
    // called without it.
    const QString name = m_nameField->text().trimmed();
    if (name.isEmpty())
        return;
    // The request is filled before the fields are cleared below. The target folder is kept, so
    // several files can be queued for one folder in a row.
    PendingFileRequest request;
    request.name = name;
    request.folderURL = m_targetFolderURL;
    request.prompt = m_promptField->toPlainText();
    request.contextFiles = m_contextFiles->contextFiles();
    m_requests.append(std::move(request));
    // Clearing the name also runs updateButtons through textChanged, which disables "Add to Queue"
    // until a new name is typed.
    m_nameField->clear();
    m_promptField->clear();
    m_contextFiles->clear();
    queueChanged();
}

// Reached from the tree's signal and from the bin button of a summary row. An id that is no longer
// queued changes nothing, not even the labels.
void CreateFileSheet::removeRequest(const QUuid &id)
{
    const auto found = std::find_if(m_requests.cbegin(), m_requests.cend(),
                                    [&id](const PendingFileRequest &request) { return request.id == id; });
    if (found == m_requests.cend())
        return;
    m_requests.erase(found);
    queueChanged();
}

// Has to follow each change of m_requests, since none of the views watches the list. It resets the
// footer to the queued count, so createAllFiles writes its own result after this call.
void CreateFileSheet::queueChanged()
{
    m_countLabel->setText(QStringLiteral("%1 file(s) queued").arg(m_requests.size()));
    rebuildQueueSummary();
    updateButtons();
    // Before the sheet is first shown the tree is built by showEvent.
    if (m_treeShown)
        m_tree->rebuild(m_requests);
}

// Makes all rows anew from m_requests, in queue order, instead of patching the ones that changed.
void CreateFileSheet::rebuildQueueSummary()
{
    while (QLayoutItem *item = m_queueRows->takeAt(0)) {
        // takeAt hands back only the layout item; the widget is still a child of the box and would
        // stay visible if it were not deleted as well.
        delete item->widget();
        delete item;
    }
    // std::as_const keeps the loop from detaching the implicitly shared list.
    for (const PendingFileRequest &request : std::as_const(m_requests)) {
        auto *row = new QWidget(m_queueSummary);
        row->setObjectName(QStringLiteral("queuedRequestRow"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *name = new QLabel(request.name, row);
        name->setObjectName(QStringLiteral("queuedRequestName"));
        // The name is typed by the user: without this a label may take text such as "<b>x</b>" for
        // markup and not show it as typed.
        name->setTextFormat(Qt::PlainText);
        rowLayout->addWidget(name);
        rowLayout->addStretch();
        auto *trash = new QToolButton(row);
        trash->setObjectName(QStringLiteral("removeRequestButton"));
        trash->setIcon(symbolIcon(QStringLiteral("trash")));
        trash->setAutoRaise(true);
        trash->setToolTip(QStringLiteral("Remove from Queue"));
        // The lambda keeps its own copy of the id, as a reference into m_requests would not
        // outlast a change of the list.
        const QUuid id = request.id;
        connect(trash, &QToolButton::clicked, this, [this, id] { removeRequest(id); });
        rowLayout->addWidget(trash);
        m_queueRows->addWidget(row);
    }
    m_queueSummary->setVisible(!m_requests.isEmpty());
}

// The flag is set first because updateButtons reads it. Only an aborted run passes false; after
// any other ending m_isCreating stays true, which keeps the log page up and rules out a second run
// in the same sheet.
void CreateFileSheet::setCreating(bool creating)
{
    m_isCreating = creating;
    m_body->setCurrentIndex(creating ? logPage : formPage);
    updateButtons();
}

// Three states follow from the two flags. Without a run "Cancel" and "Create All" show; during a
// run neither does; after its end only the first button shows, now reading "Close".
void CreateFileSheet::updateButtons()
{
    m_cancelButton->setVisible(!m_isCreating || m_runEnded);
    m_cancelButton->setText(m_isCreating && m_runEnded ? QStringLiteral("Close") : QStringLiteral("Cancel"));
    m_createAllButton->setVisible(!m_isCreating);
    m_createAllButton->setEnabled(!m_requests.isEmpty());
    m_addButton->setEnabled(!m_nameField->text().trimmed().isEmpty());
}

// Feeds one stream event into this sheet's log through the run class's static function, so no run
// object is needed.
void CreateFileSheet::applyStreamUpdate(const CloudStreamEventKind &update)
{
    FileGenerationRun::applyStreamUpdate(*m_log, update);
}

// Carries the queue through one run and sorts its ending. An aborted run goes back to the form
// with the queue intact, a failed one stays on the log, and any other hands over its files; only a
// complete one then closes the sheet.
QCoro::Task<> CreateFileSheet::createAllFiles()
{
    if (m_isCreating)
        co_return;
    // The sheet can be destroyed during the wait; the pointer is null then, and the coroutine has
    // to stop before it uses a member.
    QPointer<CreateFileSheet> self(this);
    // Reset before setCreating, whose button update would otherwise show "Close" at the start of
    // the run.
    m_runEnded = false;
    m_log->clear();
    m_logHeading->setText(runningHeading);
    setCreating(true);
    FileGenerationRun run(m_inputs.projectRootURL, m_requests, m_log);
    const FileGenerationRun::Outcome outcome = co_await run.run();
    if (!self)
        co_return;
    // m_requests has not been touched at this point, so the user can change the queue and start
    // again. With m_isCreating false, reject lets the sheet close too.
    if (outcome.ending == FileGenerationRun::Outcome::Ending::aborted) {
        setCreating(false);
        co_return;
    }
    // The run is over: the log says how, and the sheet closes again, also
    // while the workspace is still taking the files over (it indexes them).
    m_runEnded = true;
    // It took the queue: the tree shows its files as the disk holds them now,
    // and the footer how many of them were generated.
    const qsizetype queued = m_requests.size();
    m_requests.clear();
    queueChanged();
    // Written after queueChanged, which has just set the label to "0 file(s) queued". With 5
    // queued and 2 not generated it reads "3 of 5 file(s) generated".
    m_countLabel->setText(
        QStringLiteral("%1 of %2 file(s) generated").arg(queued - outcome.notGenerated).arg(queued));
    // Failure is tested first, so a failed run keeps its heading whatever notGenerated says.
    if (outcome.ending == FileGenerationRun::Outcome::Ending::failed)
        m_logHeading->setText(QStringLiteral("Generation Failed"));
    else if (outcome.notGenerated > 0)
        m_logHeading->setText(QStringLiteral("Finished with Errors"));
    else
        m_logHeading->setText(QStringLiteral("Files Created"));
    updateButtons();
    // A failed run ends here without a call to onSuccess.
    if (outcome.ending == FileGenerationRun::Outcome::Ending::failed)
        co_return;
    if (outcome.notGenerated == 0) {
        co_await finishRun(outcome.created);
        co_return;
    }
    // The files that were written still reach the workspace; the log stays
    // up so the user can read what went wrong.
    co_await handOver(m_inputs.onSuccess, outcome.created);
}

// Static, and with its arguments held in the coroutine's own frame, so it needs no sheet. A
// std::exception from onSuccess is logged and goes no further, so finishRun still gets to close
// the sheet.
QCoro::Task<> CreateFileSheet::handOver(std::function<QCoro::Task<>(QList<QUrl>)> onSuccess, QList<QUrl> createdFiles)
{
    // Taken by value: the sheet may close meanwhile, the workspace still takes the files.
    if (createdFiles.isEmpty() || !onSuccess)
        co_return;
    try {
        co_await onSuccess(createdFiles);
    } catch (const std::exception &error) {
        qWarning("Handing over created files failed: %s", qUtf8Printable(describe(error)));
    }
}

QCoro::Task<> CreateFileSheet::finishRun(QList<QUrl> createdFiles)
{
    QPointer<CreateFileSheet> self(this);
    // Copied before the pause, because m_inputs goes away with the sheet.
    std::function<QCoro::Task<>(QList<QUrl>)> onSuccess = m_inputs.onSuccess;
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(finishPause);
    // The user can already close the sheet during this pause, as createAllFiles has set
    // m_runEnded. The hand-over below happens all the same, since it uses only locals.
    co_await pause;
    co_await handOver(std::move(onSuccess), std::move(createdFiles));
    // Closed meanwhile by the user: dismissed once already.
    if (self && self->isVisible())
        self->reject();
}

// The one way out of the sheet. It does nothing between the start and the end of a run, so
// finishRun depends on m_runEnded being set when a run has gone before.
void CreateFileSheet::reject()
{
    // The model is still writing the files: closing waits for the run.
    if (m_isCreating && !m_runEnded)
        return;
    // Called on each pass through here, which is why finishRun tests for visibility before it
    // rejects a second time.
    if (m_inputs.onDismiss)
        m_inputs.onDismiss();
    // The dialog's result is Rejected after a complete run too, so it does not tell whether files
    // were created.
    QDialog::reject();
}

// The first showing builds the tree with whatever has been queued by then. Later showings leave it
// alone, because from here on queueChanged keeps it current.
void CreateFileSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_treeShown) {
        m_treeShown = true;
        m_tree->rebuild(m_requests);
    }
}

} // namespace doveraz
