/*
 * Shows one window's workspace: a toolbar, notice lines, and a stack holding either the empty
 * state or the split with the file tree and the right pane. The WorkspaceController holds the
 * state: its change signals run the render methods, which read it afresh into the widgets, and
 * user actions go back to it as calls. The controller needs two objects from the view environment,
 * so it is built in the constructor or, failing that, when the view is shown. Closing the window
 * and logging out both wait for unsaved typing to be settled. While shown, the view borrows the
 * window's title and colliding shortcuts.
 */
#include "Doveraz/Root/VezaveduFileBrowserView.h"

#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Account/BillingView.h"
#include "Doveraz/App/LocalNotificationService.h"
#include "Doveraz/Cache/ModelsCacheSheet.h"
#include "Doveraz/Chat/Views/ChatView.h"
#include "Doveraz/Chat/Views/ConversationHistoryView.h"
#include "Doveraz/Generators/CreateFileSheet.h"
#include "Doveraz/Generators/FileBrowserEmptyState.h"
#include "Doveraz/Generators/ProjectCreationSheet.h"
#include "Doveraz/Index/InitializeProjectSheet.h"
#include "Doveraz/Index/SemanticIndexLoadingView.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Workspace/FileTreeView.h"
#include "Doveraz/Workspace/ProjectRootURLKey.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/StoreWriteHealth.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QAction>
#include <QColor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace doveraz {

// Written whenever the project root becomes a local folder and read by the folder picker. With
// another text here, the folder already stored is no longer found.
const QString VezaveduFileBrowserView::lastOpenedFolderKey = QStringLiteral("VezaveduFileBrowserView.lastOpenedFolder");
// Also serves as a mark: hideEvent compares the window's title with this text to tell whether the
// title is still the one this view set.
const QString VezaveduFileBrowserView::windowTitleText = QStringLiteral("Zuvaver Ezivud");

namespace {

// A line across the window that says what is wrong until it is mended.
void paintAsNotice(QWidget *notice)
{
    // A child widget does not paint its own background by default, so without this the Window
    // colour below would not show. Text and background are set as a pair, which keeps the contrast
    // the same under a dark desktop theme.
    notice->setAutoFillBackground(true);
    QPalette colors = notice->palette();
    colors.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xCE));
    colors.setColor(QPalette::WindowText, QColor(0x5C, 0x3B, 0x00));
    notice->setPalette(colors);
}

// The label would appear with its parent, so a caller must hide it or run showNotice on it before
// the window is shown. Plain text keeps markup in a message from being interpreted.
QLabel *noticeLabel(const QString &objectName, QWidget *parent)
{
    auto *notice = new QLabel(parent);
    notice->setObjectName(objectName);
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setContentsMargins(12, 6, 12, 6);
    paintAsNotice(notice);
    return notice;
}

// Both labels are used on the notice's buttons and on the question's. conflictChoice spells them
// out again in its own text, so a renamed button has to be renamed there too.
const QString keepMineLabel = QStringLiteral("Keep Mine");
const QString takeFilesLabel = QStringLiteral("Take the File\u2019s");

QString conflictMessage(const QString &fileName)
{
    return QStringLiteral("\u201c%1\u201d was changed on disk after this window read it, so your typing here "
                          "was not saved over it.")
        .arg(fileName);
}

const QString conflictChoice = QStringLiteral(
    "Keep Mine writes your text over the file; Take the File\u2019s drops your typing here and shows the file.");

// No value hides the label and clears its text. A value that is an empty string still shows, as an
// empty line.
void showNotice(QLabel *notice, const std::optional<QString> &text)
{
    notice->setText(text.value_or(QString()));
    notice->setVisible(text.has_value());
}

// Layout minimums of the open workspace.
constexpr int splitMinimumWidth = 900;
// 250 and 500 add up to 750, less than the split's minimum of 900, so even at its narrowest about
// 150 pixels, less the handle, can be moved between the two sides.
constexpr int sidebarMinimumWidth = 250;
// The starting sizes, 300 and 600, fill exactly the split's minimum width of 900 and share a wider
// one in the ratio 1 to 2.
constexpr int sidebarIdealWidth = 300;
constexpr int detailMinimumWidth = 500;
constexpr int detailIdealWidth = 600;
constexpr QSize placeholderSheetSize{400, 250};

// A task that is finished at once, for a function that must return a task but is not a coroutine
// itself.
QCoro::Task<> nothingToDo()
{
    co_return;
}

} // namespace

// The order matters: buildToolbar and the notices come first, because ensureWorkspace at the end
// may go straight on to buildContent, which connects the controller to those notices and updates
// the toolbar's actions.
VezaveduFileBrowserView::VezaveduFileBrowserView(QWidget *parent)
    : QWidget(parent)
    , m_toolbar(new QToolBar(this))
    , m_content(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("vezaveduFileBrowserView"));
    m_content->setObjectName(QStringLiteral("workspaceContent"));
    buildToolbar();

    // Active wherever the workspace is shown, with or without an open folder.
    m_ownShortcuts = {QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)};
    // Built from the same list that takeOverShortcuts compares against, so the keys used here and
    // the keys taken from the window's actions cannot drift apart.
    auto *newView = new QShortcut(m_ownShortcuts.at(0), this);
    newView->setObjectName(QStringLiteral("newViewShortcut"));
    connect(newView, &QShortcut::activated, this, [this] {
        showPlaceholderSheet(m_newViewSheet, QStringLiteral("New View"), QStringLiteral("newViewSheet"));
    });
    auto *newFeature = new QShortcut(m_ownShortcuts.at(1), this);
    newFeature->setObjectName(QStringLiteral("newFeatureShortcut"));
    connect(newFeature, &QShortcut::activated, this, [this] {
        showPlaceholderSheet(m_newFeatureSheet, QStringLiteral("New Feature"), QStringLiteral("newFeatureSheet"));
    });

    // One notice for the whole window while the store cannot be written.
    auto *storeNotice = noticeLabel(QStringLiteral("storeWriteNotice"), this);
    const auto renderStoreNotice = [storeNotice] {
        showNotice(storeNotice, StoreWriteHealth::shared().notice());
    };
    // The health object is shared by the program and can outlive this window. With the label as
    // the connection's context, the connection ends when the label is deleted.
    connect(&StoreWriteHealth::shared(), &StoreWriteHealth::changed, storeNotice, renderStoreNotice);
    // Run once by hand, since writing may have begun to fail before this window existed. With
    // nothing wrong it hides the label.
    renderStoreNotice();
    // While the open file's edits could not be saved, so typing on is no
    // surprise when the file on disk turns out older.
    m_saveNotice = noticeLabel(QStringLiteral("saveFailureNotice"), this);
    m_saveNotice->hide();
    // While typing waits because its file changed on disk: the file, and the choice.
    m_conflictNotice = new QWidget(this);
    m_conflictNotice->setObjectName(QStringLiteral("saveConflictNotice"));
    paintAsNotice(m_conflictNotice);
    m_conflictText = new QLabel(m_conflictNotice);
    m_conflictText->setObjectName(QStringLiteral("saveConflictText"));
    m_conflictText->setTextFormat(Qt::PlainText);
    m_conflictText->setWordWrap(true);
    auto *keepMine = new QPushButton(keepMineLabel, m_conflictNotice);
    keepMine->setObjectName(QStringLiteral("keepMineButton"));
    keepMine->setToolTip(QStringLiteral("Write your text over the file"));
    auto *takeFiles = new QPushButton(takeFilesLabel, m_conflictNotice);
    takeFiles->setObjectName(QStringLiteral("takeFilesTextButton"));
    takeFiles->setToolTip(QStringLiteral("Drop your typing here and show the file"));
    auto *conflictLayout = new QHBoxLayout(m_conflictNotice);
    conflictLayout->setContentsMargins(12, 6, 12, 6);
    conflictLayout->addWidget(m_conflictText, 1);
    conflictLayout->addWidget(keepMine);
    conflictLayout->addWidget(takeFiles);
    m_conflictNotice->hide();
    // Settles the conflict in place, without leaving. The question in askBeforeLeaving makes the
    // same two calls for a user who is closing or logging out.
    connect(keepMine, &QPushButton::clicked, this, [this] {
        if (m_workspace)
            m_workspace->keepMine();
    });
    connect(takeFiles, &QPushButton::clicked, this, [this] {
        if (m_workspace)
            m_workspace->takeFilesText();
    });

    // Hidden notices take no room, and only the content has a stretch factor, so a notice that
    // appears pushes the content down and takes its height from it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolbar);
    layout->addWidget(storeNotice);
    layout->addWidget(m_saveNotice);
    layout->addWidget(m_conflictNotice);
    layout->addWidget(m_content, 1);
    ensureWorkspace();
}

VezaveduFileBrowserView::~VezaveduFileBrowserView()
{
    if (m_workspace)
        m_workspace->saveIfDirty();
    // The actions belong to the window, which may live on after this view, for instance when
    // another screen takes its place. Without this they would stay without their keys.
    giveBackShortcuts();
    // A hidden view has already returned the title in hideEvent, so this covers a view that is
    // destroyed while still shown.
    if (isVisible() && m_titledWindow && m_titledWindow->isVisible())
        m_titledWindow->setWindowTitle(m_previousWindowTitle);
    // The views go before the controller they render; its destructor waits
    // for the save above to reach the disk.
    delete m_content;
    m_content = nullptr;
    // Left to C++, the members would be destroyed first and the child widgets after them, in
    // QWidget's destructor. The tree and the chat view would then outlive the controller they
    // refer to, hence both deletions by hand in this order.
    m_workspace.reset();
}

// Looked up at each call and not stored. The result can be null when no manager is found, so
// callers test it.
AuthenticationManager *VezaveduFileBrowserView::authManager() const
{
    return ViewEnvironment::value<AuthenticationManager>(this, AuthenticationManager::environmentKey);
}

void VezaveduFileBrowserView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A second chance: the environment values may have been out of reach in the constructor. Once
    // the workspace exists this call does nothing.
    ensureWorkspace();
    QWidget *shownIn = window();
    // The old title is recorded only on meeting a new window. Recording it at every show could
    // pick up this view's own title as the one to restore. A view that is itself the window leaves
    // title and filter alone.
    if (shownIn != this && shownIn != m_titledWindow) {
        m_titledWindow = shownIn;
        m_previousWindowTitle = shownIn->windowTitle();
    }
    if (m_titledWindow)
        m_titledWindow->setWindowTitle(windowTitleText);
    // A view moved to another window takes its filter along. hideEvent leaves the filter in place,
    // so unsaved typing holds back the window's close even while the workspace is hidden.
    if (shownIn != this && shownIn != m_guardedWindow) {
        if (m_guardedWindow)
            m_guardedWindow->removeEventFilter(this);
        m_guardedWindow = shownIn;
        shownIn->installEventFilter(this);
    }
    takeOverShortcuts();
}

bool VezaveduFileBrowserView::eventFilter(QObject *watched, QEvent *event)
{
    // saveBeforeLeaving comes last in the condition, so it is called only for a close of the
    // guarded window and not for the many other events that pass through here.
    if (watched == m_guardedWindow && event->type() == QEvent::Close && m_workspace
        && !m_workspace->saveBeforeLeaving()) {
        // Not now: the typing in the conflict is the user's to keep or drop first.
        event->ignore();
        // The answer may come much later, when the window could be gone. Once the conflict is
        // settled, close() sends a new close event through this same filter, which then lets it
        // pass.
        const QPointer<QWidget> window = m_guardedWindow;
        askBeforeLeaving([window] {
            if (window)
                window->close();
        });
        // Returning true keeps the event from the window's own close handling, which could accept
        // it again.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString VezaveduFileBrowserView::conflictFileName(const QUrl &file) const
{
    // A file src/a.cpp of the open folder is named just so. With no open root, or when
    // relativePath gives an empty text, the full path is shown, so the message always names a
    // file.
    const QString path = file.toLocalFile();
    const std::optional<QUrl> root = m_workspace ? m_workspace->projectRootURL() : std::nullopt;
    const QString relative = root ? relativePath(path, root->toLocalFile()) : QString();
    return relative.isEmpty() ? path : relative;
}

void VezaveduFileBrowserView::renderSaveConflict()
{
    // Only the first conflict is shown. When it is settled and others remain, saveConflictsChanged
    // brings the next one here.
    const QList<SaveConflict> &conflicts = m_workspace->saveConflicts();
    if (conflicts.isEmpty()) {
        m_conflictNotice->hide();
        return;
    }
    m_conflictText->setText(conflictMessage(conflictFileName(conflicts.first().file)));
    m_conflictNotice->show();
}

void VezaveduFileBrowserView::leaveWhenSaved(const std::function<void()> &leave)
{
    // leave may run before this method returns, later after an answer, or not at all if the user
    // cancels. Callers must therefore put everything that depends on leaving inside it, and guard
    // what it captures.
    if (!m_workspace || m_workspace->saveBeforeLeaving())
        leave();
    else
        askBeforeLeaving(leave);
}

void VezaveduFileBrowserView::askBeforeLeaving(const std::function<void()> &leave)
{
    // While a question is open, a second wish to leave is dropped and the first one stays in
    // force: closing the window and then choosing Log Out does not stack two questions.
    if (m_conflictQuestion || !m_workspace || m_workspace->saveConflicts().isEmpty())
        return;
    auto *question = new QMessageBox(window());
    question->setObjectName(QStringLiteral("saveConflictQuestion"));
    question->setIcon(QMessageBox::Warning);
    question->setWindowTitle(QStringLiteral("Typing Not Saved"));
    // File names are outside text.
    question->setTextFormat(Qt::PlainText);
    question->setText(conflictMessage(conflictFileName(m_workspace->saveConflicts().first().file)));
    question->setInformativeText(conflictChoice);
    QPushButton *keepMine = question->addButton(keepMineLabel, QMessageBox::AcceptRole);
    keepMine->setObjectName(QStringLiteral("keepMineAnswer"));
    QPushButton *takeFiles = question->addButton(takeFilesLabel, QMessageBox::DestructiveRole);
    takeFiles->setObjectName(QStringLiteral("takeFilesTextAnswer"));
    QPushButton *cancel = question->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("saveConflictCancel"));
    // Enter keeps the typing. Escape, or closing the question, counts as Cancel, so brushing the
    // question aside does not drop any text.
    question->setDefaultButton(keepMine);
    question->setEscapeButton(cancel);
    question->setWindowModality(Qt::WindowModal);
    m_conflictQuestion = question;
    // The connection holds its own copy of leave, because the caller's function is gone by the
    // time the user answers.
    connect(question, &QMessageBox::finished, this, [this, question, keepMine, takeFiles, leave] {
        QAbstractButton *answer = question->clickedButton();
        // Posted ahead of the queued call further down, so the old question is deleted before
        // leaveWhenSaved can ask a new one.
        question->deleteLater();
        // After Cancel leave is simply forgotten: the window stays open, or the user stays signed
        // in, and the conflict remains on the notice.
        if (!m_workspace || (answer != keepMine && answer != takeFiles))
            return;
        if (answer == keepMine)
            m_workspace->keepMine();
        else
            m_workspace->takeFilesText();
        // Queued: the question is still closing. Another conflict asks again.
        QMetaObject::invokeMethod(this, [this, leave] { leaveWhenSaved(leave); }, Qt::QueuedConnection);
    });
    // open() returns at once and blocks only this window, so the answer arrives through finished
    // and not as a return value.
    question->open();
}

void VezaveduFileBrowserView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Restored only if the title is still this view's. A title set by someone else in the meantime
    // stays.
    if (m_titledWindow && m_titledWindow->windowTitle() == windowTitleText)
        m_titledWindow->setWindowTitle(m_previousWindowTitle);
    giveBackShortcuts();
}

void VezaveduFileBrowserView::takeOverShortcuts()
{
    // Start with nothing taken: if the view has moved, the earlier window's actions get their keys
    // back before the new window's are searched.
    giveBackShortcuts();
    QWidget *shownIn = window();
    if (shownIn == this)
        return;
    // Two owners of one key make Qt trigger neither ("ambiguous"): the
    // window's "New Window" would otherwise disable Ctrl+N here.
    for (QAction *action : shownIn->findChildren<QAction *>()) {
        // An action with Ctrl+N and F2 keeps F2 and loses Ctrl+N. An action with neither of the
        // view's keys comes out with a list of the same size and is left untouched.
        const QList<QKeySequence> shortcuts = action->shortcuts();
        QList<QKeySequence> kept;
        for (const QKeySequence &shortcut : shortcuts) {
            if (!m_ownShortcuts.contains(shortcut))
                kept.append(shortcut);
        }
        if (kept.size() == shortcuts.size())
            continue;
        // The whole list is stored, not just the removed keys, so that giving back restores the
        // order too: Qt treats the first shortcut as the primary one and shows it in menus.
        m_takenShortcuts.append({action, shortcuts});
        action->setShortcuts(kept);
    }
}

void VezaveduFileBrowserView::giveBackShortcuts()
{
    // Sets each list as it was when taken, which replaces shortcuts given to such an action while
    // the view was shown.
    for (const TakenShortcuts &taken : std::as_const(m_takenShortcuts)) {
        if (taken.action)
            taken.action->setShortcuts(taken.shortcuts);
    }
    // With the list empty, a second call does nothing, as when the view is hidden first and
    // destroyed later.
    m_takenShortcuts.clear();
}

void VezaveduFileBrowserView::ensureWorkspace()
{
    if (m_workspace)
        return;
    auto *modelContext = ViewEnvironment::value<ModelContext>(this, ViewEnvironment::modelContextKey);
    auto *ticketLedger = ViewEnvironment::value<TicketChangeLedger>(this, TicketChangeLedger::environmentKey);
    // Both are needed before anything is built: the controller works on the context and the chat
    // view takes the ledger. Later code relies on this: once m_workspace is set, m_ticketLedger is
    // set as well.
    if (!modelContext || !ticketLedger)
        return;
    m_ticketLedger = ticketLedger;
    m_workspace = std::make_unique<WorkspaceController>(*modelContext);
    // Must follow the line above, since the widgets are built around the controller. Render
    // methods run from its signals use m_workspace without a test because those connections are
    // made in here.
    buildContent();
}

// ---- toolbar ---------------------------------------------------------------------

void VezaveduFileBrowserView::buildToolbar()
{
    m_toolbar->setObjectName(QStringLiteral("workspaceToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);

    m_backAction = m_toolbar->addAction(symbolIcon(QStringLiteral("chevron.left")), QStringLiteral("Go Back"));
    m_backAction->setObjectName(QStringLiteral("goBackAction"));
    m_backAction->setToolTip(QStringLiteral("Go Back"));
    m_forwardAction = m_toolbar->addAction(symbolIcon(QStringLiteral("chevron.right")), QStringLiteral("Go Forward"));
    m_forwardAction->setObjectName(QStringLiteral("goForwardAction"));
    m_forwardAction->setToolTip(QStringLiteral("Go Forward"));
    // The toolbar is built before the workspace exists, so its handlers look at m_workspace when
    // triggered and not when connected.
    connect(m_backAction, &QAction::triggered, this, [this] {
        if (m_workspace)
            m_workspace->goBack();
    });
    connect(m_forwardAction, &QAction::triggered, this, [this] {
        if (m_workspace)
            m_workspace->goForward();
    });
    // The toolbar makes a button for each action. It is named separately from the action, so that
    // either can be found by name.
    m_toolbar->widgetForAction(m_backAction)->setObjectName(QStringLiteral("goBackButton"));
    m_toolbar->widgetForAction(m_forwardAction)->setObjectName(QStringLiteral("goForwardButton"));

    auto *spacer = new QWidget(m_toolbar);
    // Takes up all spare width and so pushes the settings button to the far end of the toolbar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);

    // The view owns the menu, because a tool button does not take ownership of the menu it is
    // given.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("settingsMenu"));
    auto addEntry = [menu](const QString &text, const QString &symbol, const QString &name) {
        // A menu reads "&" as the mark of a shortcut letter: "Usage & Billing" keeps its "&".
        QAction *action = menu->addAction(symbolIcon(symbol), QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
        action->setObjectName(name);
        return action;
    };
    connect(addEntry(QStringLiteral("New File"), QStringLiteral("doc.badge.plus"), QStringLiteral("newFileAction")),
            &QAction::triggered, this, &VezaveduFileBrowserView::showCreateFileSheet);
    connect(addEntry(QStringLiteral("History"), QStringLiteral("clock"), QStringLiteral("historyAction")),
            &QAction::triggered, this, &VezaveduFileBrowserView::showConversationHistory);
    menu->addSeparator();
    connect(addEntry(QStringLiteral("Notifications"), QStringLiteral("bell"), QStringLiteral("notificationsAction")),
            &QAction::triggered, this, [] { LocalNotificationService::requestPermission(); });
    connect(addEntry(QStringLiteral("Usage & Billing"), QStringLiteral("creditcard"), QStringLiteral("billingAction")),
            &QAction::triggered, this, &VezaveduFileBrowserView::showBilling);
    connect(addEntry(QStringLiteral("Cached Models…"), QStringLiteral("archivebox"),
                     QStringLiteral("cachedModelsAction")),
            &QAction::triggered, this, &VezaveduFileBrowserView::showModelsSheet);
    menu->addSeparator();
    // Kept in a member, unlike the other entries, because waitForLogOut disables it while a
    // sign-out is under way.
    m_logOutAction = addEntry(QStringLiteral("Log Out"), QStringLiteral("rectangle.portrait.and.arrow.right"),
                              QStringLiteral("logOutAction"));
    connect(m_logOutAction, &QAction::triggered, this, &VezaveduFileBrowserView::logOut);

    m_settingsButton = new QToolButton(m_toolbar);
    m_settingsButton->setObjectName(QStringLiteral("settingsMenuButton"));
    m_settingsButton->setIcon(symbolIcon(QStringLiteral("slider.horizontal.3")));
    m_settingsButton->setText(QStringLiteral("Settings"));
    m_settingsButton->setToolTip(QStringLiteral("Settings & Tools"));
    m_settingsButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_settingsButton->setPopupMode(QToolButton::InstantPopup);
    m_settingsButton->setMenu(menu);
    m_toolbar->addWidget(m_settingsButton);
    // No workspace exists yet, so this leaves both arrows disabled until buildContent renders them
    // again.
    renderNavigation();
}

void VezaveduFileBrowserView::renderNavigation()
{
    m_backAction->setEnabled(m_workspace && m_workspace->canGoBack());
    m_forwardAction->setEnabled(m_workspace && m_workspace->canGoForward());
}

// ---- main content ----------------------------------------------------------------

void VezaveduFileBrowserView::buildContent()
{
    // The panel's callbacks keep this raw pointer. That holds because the empty state lives inside
    // m_content, which the destructor deletes before the controller.
    WorkspaceController *workspace = m_workspace.get();
    FileBrowserEmptyState::Inputs panel;
    // A getter and a setter over the dialog's slot: the dialog counts as shown while the slot is
    // filled. Only true is acted on, since the dialogs close themselves.
    panel.showFolderPicker = {[this] { return bool(m_folderPicker); },
                              [this](const bool &show) {
                                  if (show)
                                      showFolderPicker();
                              }};
    panel.showModelsSheet = {[this] { return bool(m_modelsSheet); },
                             [this](const bool &show) {
                                 if (show)
                                     showModelsSheet();
                             }};
    panel.onDrop = [workspace](const QMimeData *data) { return workspace->handleDrop(data); };
    panel.onWebsiteCreated = [workspace](const QUrl &folder) { workspace->openFolder(folder); };
    panel.onCreatedNotice = [this](const QUrl &folder, const QString &notice) { showCreatedNotice(folder, notice); };
    m_emptyState = new FileBrowserEmptyState(std::move(panel), m_content);
    m_content->addWidget(m_emptyState);
    m_content->addWidget(buildSplit());

    connect(workspace, &WorkspaceController::rootItemChanged, this, &VezaveduFileBrowserView::renderMainContent);
    connect(workspace, &WorkspaceController::saveFailureChanged, m_saveNotice, [this] {
        std::optional<QString> notice = m_workspace->saveFailure();
        // The added sentence belongs to a failure only. With no failure the empty value passes
        // through and hides the notice.
        if (notice)
            *notice += QStringLiteral(" Your changes are kept in the editor and saved with your next edit.");
        showNotice(m_saveNotice, notice);
    });
    connect(workspace, &WorkspaceController::saveConflictsChanged, this, &VezaveduFileBrowserView::renderSaveConflict);
    // Named below the root: the root's change renames it.
    connect(workspace, &WorkspaceController::projectRootURLChanged, this, &VezaveduFileBrowserView::renderSaveConflict);
    // Sheets below the window (the ticket generator) follow the open root.
    ProjectRootURLKey::publish(this)->setValue(workspace->projectRootURL());
    connect(workspace, &WorkspaceController::projectRootURLChanged, this, [this] {
        ProjectRootURLKey::publish(this)->setValue(m_workspace->projectRootURL());
        // Only a local root is remembered. When the root goes away the stored folder stays, so the
        // picker still opens beside the last project.
        if (const std::optional<QUrl> root = m_workspace->projectRootURL(); root && root->isLocalFile())
            UserDefaults::standard().setValue(lastOpenedFolderKey, root->toLocalFile());
        // A chat window belongs to one project: the next one gets its own.
        delete m_chatView;
        // Cleared before renderRightPane at the end, which builds a new chat view only when it
        // finds none. Deleting the old one also takes it out of the pane's stack.
        m_chatView = nullptr;
        // The slot holds a plain QDialog, hence the cast. With no sheet open it gives null and
        // nothing is done.
        if (auto *sheet = qobject_cast<ModelsCacheSheet *>(m_modelsSheet.data()))
            sheet->setProjectRootURL(m_workspace->projectRootURL().value_or(QUrl()));
        renderRightPane();
    });
    connect(workspace, &WorkspaceController::vectorIndexChanged, this, &VezaveduFileBrowserView::renderRightPane);
    connect(workspace, &WorkspaceController::indexingProgressChanged, this, &VezaveduFileBrowserView::renderIndexCard);
    connect(workspace, &WorkspaceController::indexingFailureChanged, this, &VezaveduFileBrowserView::renderIndexCard);
    connect(workspace, &WorkspaceController::summaryProgressChanged, this,
            &VezaveduFileBrowserView::renderSummaryLine);
    // The summary line depends on the stop reason, which has no connection of its own here, so it
    // is refreshed together with the notes.
    connect(workspace, &WorkspaceController::indexNotesChanged, this, [this] {
        renderSummaryLine();
        renderIndexCard();
    });
    connect(workspace, &WorkspaceController::navigationChanged, this, &VezaveduFileBrowserView::renderNavigation);
    connect(workspace, &WorkspaceController::initProjectSheetChanged, this,
            &VezaveduFileBrowserView::renderInitProjectSheet);
    // Signals tell only of later changes, so the controller's present state is rendered once by
    // hand.
    renderMainContent();
    renderNavigation();
}

QWidget *VezaveduFileBrowserView::buildSplit()
{
    m_split = new QSplitter(Qt::Horizontal, m_content);
    m_split->setObjectName(QStringLiteral("workspaceSplit"));
    m_split->setMinimumWidth(splitMinimumWidth);
    m_split->setChildrenCollapsible(false);

    auto *sidebar = new QWidget(m_split);
    sidebar->setObjectName(QStringLiteral("workspaceSidebar"));
    sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_tree = new FileTreeView(*m_workspace, sidebar);
    m_summaryLine = new QLabel(sidebar);
    m_summaryLine->setObjectName(QStringLiteral("summaryLine"));
    m_summaryLine->setTextFormat(Qt::PlainText);
    m_summaryLine->setContentsMargins(8, 4, 8, 8);
    auto *sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    sidebarLayout->addWidget(m_tree, 1);
    sidebarLayout->addWidget(m_summaryLine);

    auto *detailColumn = new QWidget(m_split);
    detailColumn->setObjectName(QStringLiteral("workspaceDetailColumn"));
    // One of two cards fed by renderIndexCard. This one sits above the chat and carries only
    // notes; the one in the placeholder also shows progress and failure.
    m_indexNotesCard = new SemanticIndexLoadingView(0, 0, QString(), detailColumn);
    m_indexNotesCard->setObjectName(QStringLiteral("indexNotesCard"));
    m_indexNotesCard->setReady(true);
    m_rightPane = new QStackedWidget(detailColumn);
    m_rightPane->setObjectName(QStringLiteral("workspaceDetail"));
    auto *detailLayout = new QVBoxLayout(detailColumn);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(m_indexNotesCard);
    detailLayout->addWidget(m_rightPane, 1);
    m_rightPane->setMinimumWidth(detailMinimumWidth);
    // The card at its own height, centred, with a little room below it.
    m_indexPlaceholder = new QWidget(m_rightPane);
    m_indexPlaceholder->setObjectName(QStringLiteral("indexPlaceholder"));
    m_indexCard = new SemanticIndexLoadingView(0, 0, QString(), m_indexPlaceholder);
    auto *placeholderLayout = new QVBoxLayout(m_indexPlaceholder);
    // Equal stretches above and below centre the card between them.
    placeholderLayout->addStretch();
    placeholderLayout->addWidget(m_indexCard);
    placeholderLayout->addSpacing(8);
    placeholderLayout->addStretch();
    m_rightPane->addWidget(m_indexPlaceholder);

    m_split->addWidget(sidebar);
    m_split->addWidget(detailColumn);
    // When the window grows, the extra width goes to the detail column and the sidebar keeps its
    // size.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({sidebarIdealWidth, detailIdealWidth});
    renderSummaryLine();
    renderIndexCard();
    return m_split;
}

void VezaveduFileBrowserView::renderMainContent()
{
    // The cast gives both branches one common type, which the conditional expression needs.
    m_content->setCurrentWidget(m_workspace->rootItem() ? static_cast<QWidget *>(m_split) : m_emptyState);
    renderRightPane();
}

void VezaveduFileBrowserView::renderRightPane()
{
    renderIndexCard();
    // The chat view is only covered, not deleted, while the index is missing. If an index comes
    // back for the same project, the same chat reappears with its state.
    if (!m_workspace->vectorIndex()) {
        m_rightPane->setCurrentWidget(m_indexPlaceholder);
        return;
    }
    if (!m_chatView) {
        m_chatView = new ChatView(*m_workspace, *m_ticketLedger, m_rightPane);
        m_rightPane->addWidget(m_chatView);
    }
    m_rightPane->setCurrentWidget(m_chatView);
}

void VezaveduFileBrowserView::renderIndexCard()
{
    if (!m_indexCard)
        return;
    m_indexCard->setProgress(m_workspace->indexingProcessed(), m_workspace->indexingTotal(),
                             m_workspace->indexingCurrentFile());
    m_indexCard->setFailure(m_workspace->indexingFailure());
    const QStringList notes = m_workspace->indexNotes();
    m_indexCard->setNotes(notes);
    m_indexNotesCard->setNotes(notes);
    // Shown only beside a usable index. Without one, the placeholder's card is in view and already
    // shows the same notes.
    m_indexNotesCard->setVisible(m_workspace->vectorIndex() && !notes.isEmpty());
}

void VezaveduFileBrowserView::renderSummaryLine()
{
    // With 12 to do and 5 done the line reads "Summarising files: 5 of 12". It hides at 12 of 12,
    // and also when there is nothing to do.
    const int toDo = m_workspace->summariesToDo();
    const int done = m_workspace->summariesDone();
    // A run that stopped says why on the index card; its count stays put.
    m_summaryLine->setVisible(toDo > 0 && done < toDo && !m_workspace->summaryStopReason());
    m_summaryLine->setText(QStringLiteral("Summarising files: %1 of %2").arg(done).arg(toDo));
}

// ---- sheets ----------------------------------------------------------------------

void VezaveduFileBrowserView::presentSheet(QPointer<QDialog> &slot, const std::function<QDialog *()> &make)
{
    // One dialog for each slot: asking again while it is open changes nothing.
    if (slot)
        return;
    QDialog *sheet = make();
    if (!sheet)
        return;
    // Deleting the dialog on close empties the QPointer slot by itself, which is what allows the
    // next call to open a new one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    slot = sheet;
    sheet->open();
}

void VezaveduFileBrowserView::showFolderPicker()
{
    presentSheet(m_folderPicker, [this]() -> QDialog * {
        auto *picker = new QFileDialog(this, QStringLiteral("Open Folder"));
        picker->setObjectName(QStringLiteral("folderPicker"));
        picker->setFileMode(QFileDialog::Directory);
        picker->setOption(QFileDialog::ShowDirsOnly);
        // Beside the folder opened last, chosen, so it or a neighbour is one
        // click away; else the home folder (never the program's working folder).
        const QFileInfo last(QDir::cleanPath(UserDefaults::standard().stringValue(lastOpenedFolderKey)));
        // cleanPath has dropped a trailing slash, with which fileName() would be empty:
        // /home/me/app/ gives the directory /home/me and the selection app. A stored path that is
        // empty, relative or no longer a folder leads to the home folder.
        if (!last.filePath().isEmpty() && last.isAbsolute() && last.isDir()) {
            picker->setDirectory(last.absolutePath());
            picker->selectFile(last.fileName());
        } else {
            picker->setDirectory(QDir::homePath());
        }
        // The chosen folders as the dialog holds them once accepted: the
        // widget-based dialog announces no URLs of its own.
        connect(picker, &QDialog::accepted, this, [this, picker] {
            if (m_workspace)
                m_workspace->folderPicked(WorkspaceController::FolderPickResult(picker->selectedUrls()));
        });
        return picker;
    });
}

void VezaveduFileBrowserView::showModelsSheet()
{
    if (!m_workspace)
        return;
    presentSheet(m_modelsSheet, [this]() -> QDialog * {
        // Given the open root, so the open project shows as active.
        return new ModelsCacheSheet(m_workspace->projectRootURL().value_or(QUrl()), m_workspace->modelContext(),
                                    this);
    });
}

void VezaveduFileBrowserView::showCreateFileSheet()
{
    if (!m_workspace)
        return;
    presentSheet(m_createFileSheet, [this]() -> QDialog * {
        const std::optional<QUrl> root = m_workspace->projectRootURL();
        // Without an open project there is nowhere to create a file, so the same slot gets a small
        // sheet that says so.
        if (!root) {
            auto *sheet = new QDialog(this);
            sheet->setObjectName(QStringLiteral("noProjectRootSheet"));
            auto *message = new QLabel(QStringLiteral("Error: No active project root."), sheet);
            message->setObjectName(QStringLiteral("noProjectRootMessage"));
            auto *layout = new QVBoxLayout(sheet);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->addWidget(message);
            return sheet;
        }
        CreateFileSheet::Inputs inputs;
        inputs.projectRootURL = *root;
        inputs.initialFolderURL = m_workspace->createFileStartFolder().value_or(*root);
        inputs.vectorIndex = m_workspace->vectorIndex();
        inputs.fileMap = m_workspace->vectorMap();
        // The sheet closes itself after onDismiss.
        inputs.onDismiss = [] {};
        // Creating files can outlast the workspace, so success is reported through a guarded
        // pointer.
        QPointer<WorkspaceController> workspace(m_workspace.get());
        // A plain function that passes a task on, not a coroutine. Its captures are therefore not
        // needed once it has returned, even if the sheet and this function are gone while the task
        // still runs.
        inputs.onSuccess = [workspace](QList<QUrl> created) -> QCoro::Task<> {
            if (!workspace)
                return nothingToDo();
            return workspace->filesCreated(std::move(created));
        };
        return new CreateFileSheet(std::move(inputs), this);
    });
}

void VezaveduFileBrowserView::showPlaceholderSheet(QPointer<QDialog> &slot, const QString &title, const QString &name)
{
    presentSheet(slot, [this, title, name]() -> QDialog * {
        auto *sheet = new QDialog(this);
        sheet->setObjectName(name);
        sheet->setWindowTitle(title);
        sheet->setFixedSize(placeholderSheetSize);
        auto *heading = new QLabel(title, sheet);
        heading->setObjectName(QStringLiteral("placeholderTitle"));
        QFont largeTitle = heading->font();
        largeTitle.setPointSizeF(largeTitle.pointSizeF() * 2);
        heading->setFont(largeTitle);
        auto *dismiss = new QPushButton(QStringLiteral("Dismiss"), sheet);
        dismiss->setObjectName(QStringLiteral("dismissButton"));
        // Escape closes a dialog as "Dismiss" does.
        connect(dismiss, &QPushButton::clicked, sheet, &QDialog::reject);
        auto *layout = new QVBoxLayout(sheet);
        layout->setSpacing(20);
        layout->addStretch();
        layout->addWidget(heading, 0, Qt::AlignHCenter);
        layout->addWidget(dismiss, 0, Qt::AlignHCenter);
        layout->addStretch();
        return sheet;
    });
}

void VezaveduFileBrowserView::showConversationHistory()
{
    if (!m_workspace)
        return;
    presentSheet(m_historySheet,
                 [this]() -> QDialog * { return new ConversationHistoryView(m_workspace->modelContext(), this); });
}

void VezaveduFileBrowserView::showBilling()
{
    // present() creates and shows the dialog itself, so presentSheet is not used and its test for
    // an open dialog is repeated here.
    if (!m_billingSheet)
        m_billingSheet = BillingView::present(this);
}

void VezaveduFileBrowserView::renderInitProjectSheet()
{
    const std::optional<QUrl> folder = m_workspace->pendingFolderURL();
    // The signal also comes when the flag goes back to false. Nothing is done then, because the
    // sheet closes itself.
    if (!m_workspace->showingInitProjectSheet() || !folder)
        return;
    presentSheet(m_initProjectSheet, [this, folder]() -> QDialog * {
        QPointer<WorkspaceController> workspace(m_workspace.get());
        // The sheet works with the folder as it was when opened, even if the controller's pending
        // folder changes meanwhile.
        const QUrl folderUrl = *folder;
        auto *sheet = new InitializeProjectSheet(folderUrl, m_workspace->modelContext(), [workspace, folderUrl] {
            if (workspace)
                workspace->initProjectSucceeded(folderUrl);
        }, this);
        // finished covers success and cancel alike. Without it the controller would go on
        // reporting the sheet as shown after a cancel.
        connect(sheet, &QDialog::finished, this, [workspace] {
            if (workspace)
                workspace->setShowingInitProjectSheet(false);
        });
        return sheet;
    });
}

void VezaveduFileBrowserView::showCreatedNotice(const QUrl &folder, const QString &notice)
{
    WorkspaceController *workspace = m_workspace.get();
    // Lives while the open goes on; its connections go with it.
    auto *waiting = new QObject(this);
    // show is copied into three connections, and all copies must see the same flag, hence the
    // shared pointer. deleteLater does not cut the connections at once, so a second signal in the
    // meantime would otherwise show the notice twice.
    auto shown = std::make_shared<bool>(false);
    const auto show = [this, waiting, shown, notice] {
        if (*shown)
            return;
        *shown = true;
        waiting->deleteLater();
        // The Initialize sheet is presented before this runs: connected first.
        QWidget *over = m_initProjectSheet ? static_cast<QWidget *>(m_initProjectSheet.data()) : window();
        ProjectCreationSheet::showNotice(notice, over);
    };
    connect(workspace, &WorkspaceController::initProjectSheetChanged, waiting, [workspace, show] {
        if (workspace->showingInitProjectSheet())
            show();
    });
    // A configuration found: no Initialize sheet is coming.
    connect(workspace, &WorkspaceController::masterConfigChanged, waiting, [workspace, show] {
        if (workspace->masterConfig())
            show();
    });
    // Covers an open that ends with neither a sheet nor a configuration, so the notice is still
    // shown.
    connect(workspace, &WorkspaceController::projectOpenEnded, waiting, show);
    // Not a folder the workspace opens: nothing is coming.
    if (!QFileInfo(folder.toLocalFile()).isDir())
        show();
}

// ---- log-out ---------------------------------------------------------------------

void VezaveduFileBrowserView::logOut()
{
    // What was typed reaches its file, or the user settles what could not be
    // saved, before the workspace goes away.
    leaveWhenSaved([self = QPointer<VezaveduFileBrowserView>(this)] {
        // If a conflict had to be settled first, this runs only after the answer, when the view
        // may already be gone.
        if (!self)
            return;
        if (AuthenticationManager *manager = self->authManager())
            startDetached(self->waitForLogOut(manager), manager, {});
    });
}

QCoro::Task<> VezaveduFileBrowserView::waitForLogOut(AuthenticationManager *manager)
{
    // One sign-out at a time; the backend has a few seconds to hear of it.
    QPointer<VezaveduFileBrowserView> self(this);
    // Signing out may replace this view with the sign-in screen while the coroutine waits. The
    // guarded pointer is therefore taken before the wait, and afterwards members are touched only
    // if it still holds.
    m_logOutAction->setEnabled(false);
    co_await manager->logout();
    if (self)
        m_logOutAction->setEnabled(true);
}

} // namespace doveraz
