#pragma once

#include "Doveraz/Editor/EditorState.h"
#include "Doveraz/Editor/EditorTheme.h"
#include "Doveraz/Editor/IndentOption.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Editor/TextEdit.h"
#include "Doveraz/Editor/UnshownFile.h"
#include "Doveraz/Git/GitStore.h"

#include <QFont>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace doveraz {

class AutoCompleteCoordinator;
class EmptyEditorPlaceholder;
class GitDiffFileView;
struct CodeDocument;

// The code editor pane: the open file in a Swift-highlighting editor, or its
// git diff, switched by a pill button in the lower right corner; a placeholder
// while no file is open or a folder is selected. It re-renders only when its
// inputs differ by its equality, which leaves the text out: typing never
// re-renders it, and a text replaced from outside comes with a new versionID.
class LightweightCodeEditor : public QWidget
{
    Q_OBJECT

public:
    // Two-way access to the text the pane edits: read whole when the editor
    // takes it, written back one edit at a time, so a keystroke costs the
    // same in a text of any size.
    struct TextBinding
    {
        std::function<QString()> get;
        std::function<void(const TextEdit &)> edit;

        static TextBinding to(CodeDocument *document);
    };

    struct Inputs
    {
        TextBinding text;
        QUuid versionID;
        std::optional<QString> fileID;
        bool isFolder = false;
        std::optional<QUrl> fileURL;
        QPointer<GitStore> gitStore;
        // Without a file: the file that could not be shown, named by the placeholder.
        std::optional<UnshownFile> unshownFile;

        // Equal when fileID, fileURL, isFolder, the store's root URL,
        // versionID and unshownFile are: the text and the store object itself
        // do not count.
        friend bool operator==(const Inputs &a, const Inputs &b);
    };

    // The pane's own state, created with it and kept across renders.
    struct InitialState
    {
        EditorState editorState;
        EditorTheme theme;
        QFont font;
        IndentOption indentOption;

        // What the chat window's editor pane gives: the standard theme, the
        // monospaced system font at 11 points and four spaces.
        static InitialState standard(const QPalette &palette);
    };

    explicit LightweightCodeEditor(Inputs inputs, InitialState initialState, QWidget *parent = nullptr);
    ~LightweightCodeEditor() override;

    // A new render with fresh inputs; nothing happens unless they differ.
    void render(Inputs inputs);

    bool showDiff() const { return m_showDiff; }
    // Flips between editor and diff; only with both a file URL and a git store.
    void toggleDiff();

    const EditorState &editorState() const { return m_editorState; }
    AutoCompleteCoordinator *autoCompleteCoordinator() const { return m_coordinator; }
    SourceCodeEditorView *sourceEditor() const { return m_editor; }
    GitDiffFileView *diffView() const { return m_diffView; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The pane's background follows the appearance it is drawn in.
    void updateBackground();
    bool diffAvailable() const;
    void updateContent();
    void showContent();
    QWidget *visibleContent() const;
    void fadeOut(const QPixmap &image, const QRect &geometry);
    SourceCodeEditorView::Settings editorSettings() const;
    void makeEditorAhead();
    void retireEditor();
    void updateToggle();
    void placeToggle();

    Inputs m_inputs;
    EditorState m_editorState;
    EditorTheme m_theme;
    QFont m_font;
    IndentOption m_indentOption;
    AutoCompleteCoordinator *m_coordinator;
    bool m_showDiff = false;
    bool m_updatingBackground = false;

    EmptyEditorPlaceholder *m_placeholder = nullptr;
    SourceCodeEditorView *m_editor = nullptr;
    // The editor of the next file opened, made ahead of it.
    SourceCodeEditorView *m_editorAhead = nullptr;
    bool m_editorAheadPosted = false;
    QString m_editorFileID;
    QUuid m_editorVersionID;
    QString m_fadeEditorFileID;
    GitDiffFileView *m_diffView = nullptr;
    QString m_diffViewID;
    QWidget *m_toggleFrame = nullptr;
    QToolButton *m_toggle = nullptr;
};

} // namespace doveraz
