#pragma once

#include "Doveraz/Editor/LightweightCodeEditor.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class QSplitter;

namespace doveraz {

class ChatMessagesPane;
class ChatViewModel;
class WorkspaceController;

// The chat window of the open project: the chat messages pane beside the
// editor on the workspace's document. It owns one ChatViewModel for its whole
// life; every engine call gets a fresh context from the workspace, so the
// chat's document updates go through the workspace (never dirty, never
// autosaved) and its file-open requests through the workspace's selection.
class ChatView : public QWidget
{
    Q_OBJECT

public:
    explicit ChatView(WorkspaceController &workspace, QWidget *parent = nullptr);
    ~ChatView() override;

    ChatViewModel *viewModel() const { return m_viewModel; }
    ChatMessagesPane *messagesPane() const { return m_messagesPane; }
    LightweightCodeEditor *editor() const { return m_editor; }

private:
    // The pane's inputs again, with a context as the workspace is now.
    void renderMessagesPane();
    LightweightCodeEditor::Inputs editorInputs() const;
    void renderEditor();

    WorkspaceController *m_workspace;
    ChatViewModel *m_viewModel;
    ChatMessagesPane *m_messagesPane = nullptr;
    LightweightCodeEditor *m_editor = nullptr;
    std::optional<QUrl> m_selectedFileURL;
    std::optional<QUrl> m_renderedDocumentFile;
};

} // namespace doveraz
