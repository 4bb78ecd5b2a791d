#pragma once

#include "Doveraz/Chat/Engine/ChatViewLayoutMode.h"
#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Views/ChatMessagesPane.h"
#include "Doveraz/Chat/Views/ChatPaneArrangement.h"
#include "Doveraz/Chat/Views/ChatTextEditPane.h"
#include "Doveraz/Chat/Views/TicketDraft.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Tickets/Board/ChatAgileTicketPane.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace doveraz {

class AgileTicket;
class ChatSheetPresenter;
class ChatViewModel;
class ModelContext;
class Project;
class TicketChangeLedger;
class WorkspaceController;

// The chat window of the workspace: the ticket board on top, the chat and the
// editor below it, each hidden and shown by the toolbar's toggles without
// being rebuilt (the board keeps its service and its one polling loop). It
// owns the chat engine of the open project and hands every engine call a
// fresh context built from the workspace; it opens the file chooser and the
// two ticket sheets the engine or a bubble ask for, and hands tickets the
// ticket service queued by itself to the engine. The panes' arrangement is a
// ChatPaneArrangement, and a ChatSheetPresenter shows the sheets; the window
// keeps the toolbar and builds what the panes and the ticket sheets get.
//
// Invariants:
// - Only tickets of the open project reach the engine's queue from the
//   auto-enqueue notice, each at most once (never while queued or running).
// - Every ticket created in one pass reaches the board, in order.
// - A file's text is written into the document only while the document is
//   bound to that same file: the text of one file never lands in another.
class ChatView : public QWidget
{
    Q_OBJECT

public:
    static const QString windowTitleText;
    static const QString autoFileSelectionEnabledKey;
    static const QString autoFileSelectionDepthKey;
    static constexpr int defaultAutoFileSelectionDepth = 15;
    // The setting the composer shows; the workspace's model id follows it.
    static const QString selectedModelKey;

    // Heights and widths of the arrangement, in points.
    static constexpr int boardMinimumHeight = ChatPaneArrangement::boardMinimumHeight;
    static constexpr int chatMinimumWidth = ChatPaneArrangement::chatMinimumWidth;
    static constexpr int chatMaximumWidth = ChatPaneArrangement::chatMaximumWidth;

    // ticketLedger is the ledger of the workspace's store, handed to the
    // window's ticket services (the board's among them) and kept by its owner
    // beyond the window.
    ChatView(WorkspaceController &workspace, TicketChangeLedger &ticketLedger, QWidget *parent = nullptr);
    ~ChatView() override;

    WorkspaceController &workspace() const { return *m_workspace; }
    ChatViewModel *viewModel() const { return m_viewModel; }
    ChatViewLayoutMode layoutMode() const { return m_layoutMode; }

    // The stored project of the root: with no root the first stored project,
    // else the first whose urlString is exactly the root's (plain text).
    static Project *currentProject(ModelContext &context, const std::optional<QUrl> &projectRootURL);
    Project *currentProject() const;
    // The project's ticket of that id, saved or not; none when it has none.
    static AgileTicket *ticket(const Project *project, const QUuid &id);

    // A fresh context for one engine call: the workspace's values as they are now.
    ChatViewModelContext makeViewModelContext() const;

    // Opens the create-ticket sheet for the text.
    void promptCreateTicket(const QString &text);
    const std::optional<TicketDraft> &ticketDraft() const { return m_ticketDraft; }

    // The handler of "didAutoEnqueueTicket" (the ticket's id under "object").
    void handleAutoEnqueuedTicket(const QVariantMap &userInfo);

    std::optional<QUrl> selectedFileURL() const { return m_selectedFileURL; }
    // Every change loads the file into the document (see the invariants).
    void setSelectedFileURL(const std::optional<QUrl> &url);

    bool showTicketPane() const { return m_panes->showBoard(); }
    bool showChatPane() const { return m_panes->showChat(); }
    bool showEditorPane() const { return m_panes->showEditor(); }
    void setShowTicketPane(bool show) { m_panes->setShowBoard(show); }
    void setShowChatPane(bool show) { m_panes->setShowChat(show); }
    void setShowEditorPane(bool show) { m_panes->setShowEditor(show); }
    // Whether the panes are still moving towards the flags' arrangement.
    bool isAnimatingPanes() const { return m_panes->isAnimating(); }

    ChatAgileTicketPane *ticketPane() const { return m_ticketPane; }
    ChatMessagesPane *chatPane() const { return m_chatPane; }
    ChatTextEditPane *editorPane() const { return m_editorPane; }
    ChatMessagesPane *messagesPane() const { return m_chatPane; }
    LightweightCodeEditor *editor() const { return m_editorPane->editor(); }
    // The cluster of the three pane toggles, laid out like the arrow keys.
    QWidget *paneToggles() const { return m_toggles; }
    // The widgets Tab stops at, in its order: the composer, the board, the
    // rest of the chat pane, the editor pane's controls; only those shown
    // and enabled.
    QList<QWidget *> tabStops() const;

signals:
    // The panes stand as the flags say: right after a change when nothing
    // animates, else when the animation ends (not when a newer press
    // replaces it).
    void panesArranged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Tab and Backtab go round tabStops() from the focused widget.
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildToolbar(QVBoxLayout *layout);
    void updateToggles();
    // Gives the board and the chat pane fresh inputs (a fresh context each).
    void renderPanes();
    ChatAgileTicketPane::Inputs boardInputs(const ChatViewModelContext &context) const;
    ChatMessagesPane::Inputs chatInputs(const ChatViewModelContext &context);
    ChatTextEditPane::Inputs editorInputs() const;
    void documentChanged();
    void storeChanged();
    void followSelectedModelSetting();

    void loadSelectedFile(const std::optional<QUrl> &url);
    void syncSelectedFileURL(const std::optional<QUrl> &url);

    // The ticket sheets, built from the workspace as it is now.
    void presentCreateTicketSheet();
    void ticketCreatedFromDraft(AgileTicket *ticket);
    void presentPendingTicketsSheet();

    WorkspaceController *m_workspace;
    QPointer<TicketChangeLedger> m_ticketLedger;
    ChatViewModel *m_viewModel;
    ChatViewLayoutMode m_layoutMode = ChatViewLayoutMode::ticketsTop;

    std::optional<TicketDraft> m_ticketDraft;
    std::optional<QUrl> m_selectedFileURL;
    // The document's file as last seen, to notice its changes.
    std::optional<QUrl> m_documentFileURL;
    // The project the panes were last given.
    QPointer<Project> m_renderedProject;

    QWidget *m_toggles = nullptr;
    QAbstractButton *m_ticketsToggle = nullptr;
    QAbstractButton *m_chatToggle = nullptr;
    QAbstractButton *m_editorToggle = nullptr;

    ChatAgileTicketPane *m_ticketPane = nullptr;
    ChatMessagesPane *m_chatPane = nullptr;
    ChatTextEditPane *m_editorPane = nullptr;
    ChatPaneArrangement *m_panes = nullptr;
    ChatSheetPresenter *m_sheets = nullptr;

    NotificationCenter::ObserverToken m_autoEnqueueObserver;
};

} // namespace doveraz
