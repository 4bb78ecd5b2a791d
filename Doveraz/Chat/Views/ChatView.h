#pragma once

#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Views/ChatMessagesPane.h"
#include "Doveraz/Chat/Views/ChatTextEditPane.h"
#include "Doveraz/Chat/Views/ChatViewLayoutMode.h"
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
class QBoxLayout;
class QDialog;
class QFrame;
class QHBoxLayout;
class QVBoxLayout;
class QVariantAnimation;

namespace doveraz {

class AgileTicket;
class ChatViewModel;
class CreateAgileTicketSheet;
class FileChooserSheet;
class ModelContext;
class PendingAgileTicketSheet;
class Project;
class WorkspaceController;

// The chat window of the workspace: the ticket board on top, the chat and the
// editor below it, each hidden and shown by the toolbar's toggles without
// being rebuilt (the board keeps its service and its one polling loop). It
// owns the chat engine of the open project and hands every engine call a
// fresh context built from the workspace; it opens the file chooser and the
// two ticket sheets the engine or a bubble ask for, and hands tickets the
// ticket service queued by itself to the engine.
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
    static constexpr int boardMinimumHeight = 260;
    static constexpr int chatMinimumWidth = 300;
    static constexpr int chatMaximumWidth = 400;
    // How long a pane takes to appear or disappear.
    static constexpr int paneAnimationMs = 250;

    explicit ChatView(WorkspaceController &workspace, QWidget *parent = nullptr);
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

    bool showTicketPane() const { return m_showTicketPane; }
    bool showChatPane() const { return m_showChatPane; }
    bool showEditorPane() const { return m_showEditorPane; }
    void setShowTicketPane(bool show);
    void setShowChatPane(bool show);
    void setShowEditorPane(bool show);
    // Whether the panes are still moving towards the flags' arrangement.
    bool isAnimatingPanes() const { return m_paneAnimation != nullptr; }

    ChatAgileTicketPane *ticketPane() const { return m_ticketPane; }
    ChatMessagesPane *chatPane() const { return m_chatPane; }
    ChatTextEditPane *editorPane() const { return m_editorPane; }
    ChatMessagesPane *messagesPane() const { return m_chatPane; }
    LightweightCodeEditor *editor() const { return m_editorPane->editor(); }
    // The cluster of the three pane toggles, laid out like the arrow keys.
    QWidget *paneToggles() const { return m_toggles; }

    // The texts of the notices for created tickets.
    static QString createdFromMessageNotice(const QString &title);
    static QString createdFromSuggestionNotice(const QString &title);

signals:
    // The panes stand as the flags say: right after a change when nothing
    // animates, else when the animation ends (not when a newer press
    // replaces it).
    void panesArranged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // What the panes show now: each one's visibility and its extent along
    // the axis it shares (heights of the board and the row, widths of the
    // chat and the editor).
    struct PaneExtents
    {
        bool board = false, lowerRow = false, chat = false, editor = false;
        int boardHeight = 0, lowerRowHeight = 0, chatWidth = 0, editorWidth = 0;
    };
    PaneExtents paneExtents() const;

    void buildToolbar(QVBoxLayout *layout);
    // Moves the panes to the flags' arrangement, animated while shown.
    void arrangePanes();
    void updateArrangement();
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

    // Window-modal, freed when closed; onFinished runs however it closes.
    void presentSheet(QDialog *sheet, std::function<void()> onFinished);
    void presentFileChooser();
    void presentCreateTicketSheet();
    void closeCreateTicketSheet();
    void ticketCreatedFromDraft(AgileTicket *ticket);
    void presentPendingTicketsSheet();
    void ticketsCreatedFromSuggestions(const QList<AgileTicket *> &tickets);
    void postNotice(const QString &text);

    WorkspaceController *m_workspace;
    ChatViewModel *m_viewModel;
    ChatViewLayoutMode m_layoutMode = ChatViewLayoutMode::ticketsTop;

    bool m_showTicketPane = true;
    bool m_showChatPane = true;
    bool m_showEditorPane = true;
    std::optional<TicketDraft> m_ticketDraft;
    std::optional<QUrl> m_selectedFileURL;
    // The document's file as last seen, to notice its changes.
    std::optional<QUrl> m_documentFileURL;
    // The project the panes were last given.
    QPointer<Project> m_renderedProject;
    quint64 m_loadGeneration = 0;

    QWidget *m_toggles = nullptr;
    QAbstractButton *m_ticketsToggle = nullptr;
    QAbstractButton *m_chatToggle = nullptr;
    QAbstractButton *m_editorToggle = nullptr;

    QVBoxLayout *m_content = nullptr;
    ChatAgileTicketPane *m_ticketPane = nullptr;
    QFrame *m_boardDivider = nullptr;
    QWidget *m_lowerRow = nullptr;
    QHBoxLayout *m_lowerLayout = nullptr;
    ChatMessagesPane *m_chatPane = nullptr;
    QFrame *m_rowDivider = nullptr;
    ChatTextEditPane *m_editorPane = nullptr;

    QVariantAnimation *m_paneAnimation = nullptr;

    QPointer<FileChooserSheet> m_fileChooser;
    QPointer<CreateAgileTicketSheet> m_createTicketSheet;
    QPointer<PendingAgileTicketSheet> m_pendingTicketsSheet;

    NotificationCenter::ObserverToken m_autoEnqueueObserver;
};

} // namespace doveraz
