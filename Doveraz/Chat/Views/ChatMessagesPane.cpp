/*
 * Feeds a message list from the engine and turns what the user does in it into engine calls.
 * Engine signals and new inputs both end in render(), which builds a complete set of container
 * inputs each time. The callbacks in that set hold guarded pointers, so one that runs after the
 * pane or the engine is gone does nothing or returns an empty value. A click on a change summary
 * goes from diffTapAction through openDiffFile to resolveDiffFileURL.
 */
#include "Doveraz/Chat/Views/ChatMessagesPane.h"

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Views/CreateTicketActionKey.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Text.h"

#include <QVBoxLayout>

namespace doveraz {

ChatMessagesPane::ChatMessagesPane(ChatViewModel *viewModel, Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("chatMessagesPane"));
    // containerInputs() reads m_viewModel and m_inputs, so both must be initialised before the
    // container is made.
    m_container = new MessageListContainer(containerInputs(), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_container);

    // Every bubble inside the pane may make a ticket from its text.
    const QPointer<ChatMessagesPane> pane(this);
    // Reads m_inputs when the action runs, so setInputs can replace promptCreateTicket without
    // setting the action again. With no prompt set, the action does nothing.
    CreateTicketActionKey::set(this, [pane](const QString &text) {
        if (pane && pane->m_inputs.promptCreateTicket)
            pane->m_inputs.promptCreateTicket(text);
    });

    // One list can hold these signals only because they share a signature; a signal with other
    // parameters needs its own connect.
    for (auto changed : {&ChatViewModel::messagesChanged, &ChatViewModel::composedMessageChanged,
                         &ChatViewModel::isProcessingAIChanged, &ChatViewModel::streamReasoningTextChanged})
        connect(viewModel, changed, this, &ChatMessagesPane::render);
}

void ChatMessagesPane::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    render();
}

void ChatMessagesPane::render()
{
    m_container->render(containerInputs());
}

MessageListContainer::Inputs ChatMessagesPane::containerInputs()
{
    MessageListContainer::Inputs inputs;
    // Locals for the lambdas to capture by value: capturing this would leave them with a dangling
    // pointer if the container called them after the pane is gone.
    const QPointer<ChatViewModel> viewModel = m_viewModel;
    const QPointer<ChatMessagesPane> pane(this);
    if (viewModel) {
        inputs.messages = viewModel->messages();
        inputs.isProcessingAI = viewModel->isProcessingAI();
        inputs.streamReasoningText = viewModel->streamReasoningText();
    }
    // The composer edits the engine's text directly.
    inputs.composedMessage = {[viewModel] { return viewModel ? viewModel->composedMessage() : QString(); },
                              [viewModel](const QString &text) {
                                  if (viewModel)
                                      viewModel->setComposedMessage(text);
                              }};
    inputs.autoFileSelectionEnabled = m_inputs.autoFileSelectionEnabled;
    inputs.autoFileSelectionDepth = m_inputs.autoFileSelectionDepth;
    inputs.onSend = [pane] {
        if (pane)
            pane->send();
    };
    // The context is read when the user cancels, not when these inputs were built.
    inputs.onCancel = [pane] {
        if (pane && pane->m_viewModel)
            pane->m_viewModel->cancelCurrentRequest(pane->m_inputs.viewModelContext);
    };
    inputs.onTapMessage = [pane](const Message &message) {
        return pane ? pane->diffTapAction(message) : MessageListContainer::TapAction();
    };
    return inputs;
}

void ChatMessagesPane::send()
{
    // The text is not passed along, since the composer has already written it into the engine. A
    // binding without a getter counts as false, depth 0 or no open file.
    if (!m_viewModel)
        return;
    // The settings and the open file as they are at this moment.
    const bool autoSelect = m_inputs.autoFileSelectionEnabled.get ? m_inputs.autoFileSelectionEnabled.get() : false;
    const int depth = m_inputs.autoFileSelectionDepth.get ? m_inputs.autoFileSelectionDepth.get() : 0;
    const std::optional<QUrl> documentURL =
        m_inputs.selectedFileURL.get ? m_inputs.selectedFileURL.get() : std::optional<QUrl>();
    m_viewModel->sendMessage(autoSelect, depth, documentURL, m_inputs.viewModelContext);
}

MessageListContainer::TapAction ChatMessagesPane::diffTapAction(const Message &message)
{
    const Message::Content::GitDiffSummary *diff = message.content.gitDiffValue();
    if (!diff)
        return {};
    const QPointer<ChatMessagesPane> pane(this);
    // The path is copied because the click can come after the message reference has ended.
    const QString file = diff->file;
    return [pane, file] {
        if (pane)
            pane->openDiffFile(file);
    };
}

void ChatMessagesPane::openDiffFile(const QString &path)
{
    // An unresolved path is logged and leaves the selection as it was. Otherwise the selection is
    // set before onSelectFile runs, so that callback already finds the new file selected.
    const std::optional<QUrl> url = resolveDiffFileURL(path);
    if (!url) {
        Console::line(QStringLiteral("Could not resolve diff file path: ") + path);
        return;
    }
    if (m_inputs.selectedFileURL.set)
        m_inputs.selectedFileURL.set(*url);
    if (m_inputs.onSelectFile)
        m_inputs.onSelectFile(*url);
}

std::optional<QUrl> ChatMessagesPane::resolveDiffFileURL(const QString &path) const
{
    const QUrl asURL(path, QUrl::StrictMode);
    if (asURL.isValid() && !asURL.scheme().isEmpty())
        return asURL;
    if (path.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(path);
    if (m_inputs.projectRootURL) {
        QUrl url = *m_inputs.projectRootURL;
        QString rootPath = url.path();
        // The slash keeps root and path apart: "/work/app" and "src/b.cpp" give
        // "/work/app/src/b.cpp", not "/work/appsrc/b.cpp".
        if (!rootPath.endsWith(QLatin1Char('/')))
            rootPath += QLatin1Char('/');
        url.setPath(rootPath + path);
        return url;
    }
    // Reached only without a project root. Folders are ignored here, and of several files with the
    // same name the first one in the map's order is taken.
    const QString name = lastPathComponent(path);
    for (const QUrl &file : m_inputs.fileMap) {
        if (lastPathComponent(file.path()) == name)
            return file;
    }
    return std::nullopt;
}

} // namespace doveraz
