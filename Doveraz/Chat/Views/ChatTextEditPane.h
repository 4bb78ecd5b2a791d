#pragma once

#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Editor/LightweightCodeEditor.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace doveraz {

class GitStore;

// The chat window's editor pane: the workspace's document in the code editor
// with the standard look. It keeps no state: every input of the editor comes
// from the document, the git store and the tree's selected URL, and the
// editor's own equality (not the text) decides when it renders again, so
// typing leaves it alone and a new versionID reloads it.
class ChatTextEditPane : public QWidget
{
    Q_OBJECT

public:
    // Two-way access to the workspace's document: read whole, the user's
    // edits written back one at a time.
    struct DocumentBinding
    {
        std::function<const CodeDocument &()> get;
        std::function<void(const TextEdit &)> editText;
        // The selected file that could not be loaded, shown by the placeholder.
        std::function<std::optional<UnshownFile>()> unshownFile;
    };

    struct Inputs
    {
        DocumentBinding document;
        QPointer<GitStore> gitStore;
        // The item selected in the file tree; only tells whether a folder is selected.
        std::optional<QUrl> selectedFileURL;
    };

    explicit ChatTextEditPane(Inputs inputs, QWidget *parent = nullptr);

    // Renders again with new inputs (or the document as it is now).
    void setInputs(Inputs inputs);
    void render();

    // True only for a present URL that the file system reports as a folder;
    // an item that cannot be read counts as no folder.
    static bool isFolder(const std::optional<QUrl> &selectedFileURL);

    LightweightCodeEditor *editor() const { return m_editor; }

private:
    LightweightCodeEditor::Inputs editorInputs() const;

    Inputs m_inputs;
    LightweightCodeEditor *m_editor;
};

} // namespace doveraz
