#pragma once

#include <QCoro/QCoroTask>

#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QDialog;
class QLabel;
class QMessageBox;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace doveraz {

class AuthenticationManager;
class ChatView;
class FileBrowserEmptyState;
class FileTreeView;
class SemanticIndexLoadingView;
class TicketChangeLedger;
class WorkspaceController;

// The project workspace shown after sign-in. It takes the window's
// AuthenticationManager, the store's model context and its ticket ledger from
// the view environment, and owns the WorkspaceController that holds the open
// project; everything shown is rendered from the controller's signals.
//
// Shown: the empty-state panel while no folder is open; once a tree exists,
// the tree with the summary line under it beside either the index card (no
// index yet, or its failure) or the chat window, one per open project. Sheets
// are window-modal dialogs, one of each kind at a time. Nothing typed is lost:
// a dirty document is saved before log-out and when the workspace goes away,
// and typing that could not be saved because its file changed on disk is
// shown in a notice, with the choice of keeping it or taking the file's text;
// the window does not close, nor the user log out, before that choice.
class VezaveduFileBrowserView : public QWidget
{
    Q_OBJECT

public:
    static const QString windowTitleText;
    // Setting: the folder the workspace opened last, where the folder picker starts.
    static const QString lastOpenedFolderKey;

    explicit VezaveduFileBrowserView(QWidget *parent = nullptr);
    ~VezaveduFileBrowserView() override;

    AuthenticationManager *authManager() const;
    // None until the model context and its ticket ledger are found in the
    // environment, at the latest when the view is first shown.
    WorkspaceController *workspace() const { return m_workspace.get(); }

protected:
    void showEvent(QShowEvent *event) override;
    // The window's close waits for the choice over typing in a conflict.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void ensureWorkspace();
    // While shown, the window's own actions give up the workspace's keys.
    void takeOverShortcuts();
    void giveBackShortcuts();
    void buildToolbar();
    void buildContent();
    QWidget *buildSplit();

    void renderMainContent();
    void renderRightPane();
    void renderIndexCard();
    void renderSummaryLine();
    void renderNavigation();
    void renderSaveConflict();
    // How a conflict's file is named: below the open root, else its path.
    QString conflictFileName(const QUrl &file) const;
    // Before the workspace goes: every save written; then, else after the
    // user's choice over typing in a conflict, leave.
    void leaveWhenSaved(const std::function<void()> &leave);
    // Asks whether to keep or drop the first conflict's typing, then tries to leave again.
    void askBeforeLeaving(const std::function<void()> &leave);

    // Shows the sheet that make() builds unless one of its kind is open.
    void presentSheet(QPointer<QDialog> &slot, const std::function<QDialog *()> &make);
    void showFolderPicker();
    void showModelsSheet();
    void showCreateFileSheet();
    void showPlaceholderSheet(QPointer<QDialog> &slot, const QString &title, const QString &name);
    void showConversationHistory();
    void showBilling();
    void renderInitProjectSheet();
    // A generator's notice for the folder it created and the workspace opens:
    // shown once that open has offered its Initialize sheet (over it) or
    // found the configuration, so nothing the open brings up covers it.
    void showCreatedNotice(const QUrl &folder, const QString &notice);
    void logOut();
    QCoro::Task<> waitForLogOut(AuthenticationManager *manager);

    std::unique_ptr<WorkspaceController> m_workspace;
    // The store's, handed to the chat window.
    QPointer<TicketChangeLedger> m_ticketLedger;

    QToolBar *m_toolbar;
    QAction *m_backAction;
    QAction *m_forwardAction;
    QToolButton *m_settingsButton;
    QAction *m_logOutAction = nullptr;
    QStackedWidget *m_content;
    FileBrowserEmptyState *m_emptyState = nullptr;
    QSplitter *m_split = nullptr;
    FileTreeView *m_tree = nullptr;
    QLabel *m_summaryLine = nullptr;
    QLabel *m_saveNotice = nullptr;
    QWidget *m_conflictNotice = nullptr;
    QLabel *m_conflictText = nullptr;
    QPointer<QMessageBox> m_conflictQuestion;
    // The window whose close this view watches.
    QPointer<QWidget> m_guardedWindow;
    QStackedWidget *m_rightPane = nullptr;
    QWidget *m_indexPlaceholder = nullptr;
    SemanticIndexLoadingView *m_indexCard = nullptr;
    // The card's notes once the index is ready and the chat took the card's place.
    SemanticIndexLoadingView *m_indexNotesCard = nullptr;
    ChatView *m_chatView = nullptr;

    QPointer<QDialog> m_folderPicker;
    QPointer<QDialog> m_initProjectSheet;
    QPointer<QDialog> m_createFileSheet;
    QPointer<QDialog> m_newViewSheet;
    QPointer<QDialog> m_newFeatureSheet;
    QPointer<QDialog> m_modelsSheet;
    QPointer<QDialog> m_historySheet;
    QPointer<QDialog> m_billingSheet;

    struct TakenShortcuts
    {
        QPointer<QAction> action;
        QList<QKeySequence> shortcuts;
    };
    QList<QKeySequence> m_ownShortcuts;
    QList<TakenShortcuts> m_takenShortcuts;

    QPointer<QWidget> m_titledWindow;
    QString m_previousWindowTitle;
};

} // namespace doveraz
