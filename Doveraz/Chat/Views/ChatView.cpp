#include "Doveraz/Chat/Views/ChatView.h"

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Views/ChatMessagesPane.h"
#include "Doveraz/Editor/LightweightCodeEditor.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/UI/Binding.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QSplitter>

namespace doveraz {

namespace {

const QString autoFileSelectionEnabledKey = QStringLiteral("autoFileSelectionEnabled");
const QString autoFileSelectionDepthKey = QStringLiteral("autoFileSelectionDepth");
constexpr int defaultAutoFileSelectionDepth = 15;

// A stored setting as a binding, read afresh on every get.
Binding<bool> boolSetting(const QString &key, bool defaultValue)
{
    return {[key, defaultValue] { return UserDefaults::standard().boolValue(key, defaultValue); },
            [key](const bool &value) { UserDefaults::standard().setValue(key, value); }};
}

Binding<int> intSetting(const QString &key, int defaultValue)
{
    return {[key, defaultValue] { return UserDefaults::standard().intValue(key, defaultValue); },
            [key](const int &value) { UserDefaults::standard().setValue(key, value); }};
}

} // namespace

ChatView::ChatView(WorkspaceController &workspace, QWidget *parent)
    : QWidget(parent)
    , m_workspace(&workspace)
    , m_viewModel(new ChatViewModel(this))
{
    setObjectName(QStringLiteral("chatView"));
    m_selectedFileURL = workspace.selection();
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("chatSplitter"));
    splitter->setChildrenCollapsible(false);

    m_messagesPane = new ChatMessagesPane(m_viewModel, {}, splitter);
    renderMessagesPane();

    m_editor = new LightweightCodeEditor(editorInputs(), LightweightCodeEditor::InitialState::standard(palette()),
                                         splitter);
    m_editor->setObjectName(QStringLiteral("chatEditor"));

    splitter->addWidget(m_messagesPane);
    splitter->addWidget(m_editor);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // The editor renders only when its identity fields change, so a keystroke
    // costs nothing here; the pane's context follows the project's resources.
    connect(m_workspace, &WorkspaceController::codeDocumentChanged, this, [this] {
        renderEditor();
        if (m_workspace->codeDocument().fileURL != m_renderedDocumentFile)
            renderMessagesPane();
    });
    connect(m_workspace, &WorkspaceController::selectionChanged, this, [this] {
        m_selectedFileURL = m_workspace->selection();
        renderEditor();
    });
    connect(m_workspace, &WorkspaceController::gitStoreChanged, this, [this] {
        renderEditor();
        renderMessagesPane();
    });
    for (auto signal : {&WorkspaceController::vectorIndexChanged, &WorkspaceController::projectCompilersChanged,
                        &WorkspaceController::currentProjectChanged, &WorkspaceController::selectedModelIDChanged,
                        &WorkspaceController::projectRootURLChanged})
        connect(m_workspace, signal, this, &ChatView::renderMessagesPane);
}

ChatView::~ChatView() = default;

void ChatView::renderMessagesPane()
{
    ChatMessagesPane::Inputs inputs;
    inputs.autoFileSelectionEnabled = boolSetting(autoFileSelectionEnabledKey, false);
    inputs.autoFileSelectionDepth = intSetting(autoFileSelectionDepthKey, defaultAutoFileSelectionDepth);
    inputs.selectedFileURL = Binding<std::optional<QUrl>>::to(&m_selectedFileURL);
    inputs.viewModelContext = m_workspace->chatContext();
    inputs.projectRootURL = m_workspace->projectRootURL();
    inputs.fileMap = m_workspace->vectorMap();
    QPointer<WorkspaceController> controller(m_workspace);
    inputs.onSelectFile = [controller](const QUrl &url) {
        if (controller)
            controller->selectFromChat(url);
    };
    m_renderedDocumentFile = m_workspace->codeDocument().fileURL;
    m_messagesPane->setInputs(std::move(inputs));
}

LightweightCodeEditor::Inputs ChatView::editorInputs() const
{
    const CodeDocument &document = m_workspace->codeDocument();
    LightweightCodeEditor::Inputs inputs;
    QPointer<WorkspaceController> controller(m_workspace);
    inputs.text = {[controller] { return controller ? controller->codeDocument().text : QString(); },
                   [controller](const QString &text) {
                       if (controller)
                           controller->setDocumentText(text);
                   }};
    inputs.versionID = document.versionID;
    inputs.fileID = document.rootURLString.isEmpty() ? std::nullopt : std::optional<QString>(document.rootURLString);
    inputs.fileURL = document.fileURL;
    inputs.gitStore = m_workspace->gitStore();
    const std::optional<QUrl> selected = m_workspace->selection();
    inputs.isFolder = selected && QFileInfo(selected->toLocalFile()).isDir();
    return inputs;
}

void ChatView::renderEditor()
{
    m_editor->render(editorInputs());
}

} // namespace doveraz
