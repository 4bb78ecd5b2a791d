#pragma once

#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Views/MessageListContainer.h"
#include "Platform/UI/Binding.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace doveraz {

class ChatViewModel;

// The chat column of the chat window. It shows the engine's transcript, busy
// flag and live status in a MessageListContainer, sends the composer's text
// and cancels through the engine, opens the file of a change summary when its
// row is clicked, and gives every bubble inside it the create-ticket action.
// It keeps no state of its own: the engine and the chat window own it all.
class ChatMessagesPane : public QWidget
{
    Q_OBJECT

public:
    struct Inputs
    {
        Binding<bool> autoFileSelectionEnabled;
        Binding<int> autoFileSelectionDepth;
        // The chat window's selected file, the one its editor shows.
        Binding<std::optional<QUrl>> selectedFileURL;
        // Handed unchanged to every engine call.
        ChatViewModelContext viewModelContext;
        std::optional<QUrl> projectRootURL;
        SemanticIndex::FileMap fileMap;
        // Asks the workspace to open the file in the editor.
        std::function<void(const QUrl &)> onSelectFile;
        // Opens the create-ticket sheet with the text filled in.
        std::function<void(const QString &)> promptCreateTicket;
    };

    ChatMessagesPane(ChatViewModel *viewModel, Inputs inputs, QWidget *parent = nullptr);

    // The chat window's new inputs; the pane renders again with them.
    void setInputs(Inputs inputs);
    // Renders again, for bindings whose values changed elsewhere.
    void render();

    MessageListContainer *messageList() const { return m_container; }

    // Sends the engine's composed text with the settings and the open file as
    // they are now.
    void send();
    // What a click on the message's row does: a change summary opens its file;
    // a text message has no action.
    MessageListContainer::TapAction diffTapAction(const Message &message);
    // Selects the file of a change summary and asks the workspace to open it.
    void openDiffFile(const QString &path);
    // The file of a change summary's path: a URL as given, an absolute path,
    // a path below the project root, or else the indexed file of that name.
    std::optional<QUrl> resolveDiffFileURL(const QString &path) const;

private:
    MessageListContainer::Inputs containerInputs();

    QPointer<ChatViewModel> m_viewModel;
    Inputs m_inputs;
    MessageListContainer *m_container;
};

} // namespace doveraz
