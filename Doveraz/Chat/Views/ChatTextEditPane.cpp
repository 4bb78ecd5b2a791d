#include "Doveraz/Chat/Views/ChatTextEditPane.h"

#include "Doveraz/Git/GitStore.h"
#include "Platform/Foundation/FolderEntries.h"

#include <QVBoxLayout>

namespace doveraz {

ChatTextEditPane::ChatTextEditPane(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("chatTextEditPane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_editor = new LightweightCodeEditor(editorInputs(), LightweightCodeEditor::InitialState::standard(palette()), this);
    layout->addWidget(m_editor);
}

void ChatTextEditPane::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    render();
}

void ChatTextEditPane::render()
{
    m_editor->render(editorInputs());
}

bool ChatTextEditPane::isFolder(const std::optional<QUrl> &selectedFileURL)
{
    if (!selectedFileURL || !selectedFileURL->isLocalFile())
        return false;
    // Read anew every time: the item may have become a folder or vanished.
    // A link to a folder is no folder of the tree: its placeholder names it.
    return isRealFolder(selectedFileURL->toLocalFile());
}

LightweightCodeEditor::Inputs ChatTextEditPane::editorInputs() const
{
    const CodeDocument &document = m_inputs.document.get();
    LightweightCodeEditor::Inputs inputs;
    const DocumentBinding binding = m_inputs.document;
    inputs.text.get = [binding] { return binding.get().text; };
    inputs.text.edit = [binding](const TextEdit &edit) { binding.editText(edit); };
    inputs.versionID = document.versionID;
    // A document bound to no file (nothing opened yet, a folder, a file that
    // could not be read) shows the placeholder: an editor there would take
    // typing that no save can keep.
    if (!document.rootURLString.isEmpty())
        inputs.fileID = document.rootURLString;
    else if (m_inputs.document.unshownFile)
        inputs.unshownFile = m_inputs.document.unshownFile();
    // A document read from a file keeps its editor when a folder takes the
    // file's place: what is typed there stays, and its save says it failed.
    inputs.isFolder = !inputs.fileID && isFolder(m_inputs.selectedFileURL);
    inputs.fileURL = document.fileURL;
    inputs.gitStore = m_inputs.gitStore;
    return inputs;
}

} // namespace doveraz
