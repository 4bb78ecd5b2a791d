#pragma once

#include "Doveraz/Editor/EditorState.h"
#include "Doveraz/Editor/EditorTheme.h"
#include "Doveraz/Editor/IndentOption.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"
#include "Doveraz/Editor/TextEdit.h"

#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class QLabel;
class QTimer;

namespace doveraz {

class AutoCompleteCoordinator;
class CodeEditorFindPanel;
class CodeTextView;
class SwiftSyntaxLexer;

// The source-code editor: a QScintilla text view highlighted as Swift, with
// line numbers, folding and a find panel. It keeps its own copy of the text and
// reports every change of it as an edit (never the whole text, which at
// several megabytes costs more than a keystroke may); the editor state it is
// given follows the view.
//
// A large text never holds the GUI thread while it is taken: the view builds
// its document on a worker and shows it complete (meanwhile the view is empty
// and read-only, "Loading…" appears if it takes a while, and what is typed
// is replayed on the loaded text). Nothing is reported as an edit until the
// whole text is shown, so a partial text never reaches the document.
class SourceCodeEditorView : public QWidget
{
    Q_OBJECT

public:
    struct Settings
    {
        EditorTheme theme;
        QFont font;
        IndentOption indentOption;
    };

    SourceCodeEditorView(const QString &text, const Settings &settings, EditorState *editorState,
                         AutoCompleteCoordinator *coordinator, QWidget *parent = nullptr);
    // A view made ahead of the file it is to show, in a turn of its own
    // (making one holds the GUI thread for milliseconds): empty, hidden, and
    // with its parts' names kept aside, so no search for the editor by name
    // finds it. takeText()
    // then gives it its text as the constructor above would have, the
    // editor state restored onto it; nothing of the state is recorded before.
    static SourceCodeEditorView *ahead(const Settings &settings, EditorState *editorState,
                                       AutoCompleteCoordinator *coordinator, QWidget *parent);
    ~SourceCodeEditorView() override;

    // The first text of a view made ahead; it is no longer one after it.
    void takeText(const QString &text);
    bool isAhead() const { return m_ahead; }

    // The whole text, also while it is still being loaded.
    QString text() const;
    // A text replaced from outside: shown, and not reported back as an edit.
    void replaceText(const QString &text);
    // The text is being built on a worker and not yet shown.
    bool isLoading() const { return m_loading; }

    CodeTextView *textView() const { return m_textView; }
    SwiftSyntaxLexer *lexer() const { return m_lexer; }
    CodeEditorFindPanel *findPanel() const { return m_findPanel; }

signals:
    // The user's change (typing, undo, completion, find and replace), in
    // UTF-16 units of the text before it: applied to the text this view was
    // given, edit by edit, it gives the text the view shows.
    void textEdited(const doveraz::TextEdit &edit);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Ahead {};
    SourceCodeEditorView(Ahead, const Settings &settings, EditorState *editorState,
                         AutoCompleteCoordinator *coordinator, QWidget *parent);
    void connectParts();
    QString viewText() const;
    void showText(const QString &text);
    bool startLoading(const QString &text);
    void finishLoading(bool loaded, const std::shared_ptr<SwiftSyntaxTree::IndexedText> &indexed,
                       const std::shared_ptr<QByteArray> &parseCopy);
    void setTextAtOnce(const QString &text);
    enum class WrapStart { now, whenPainted };
    void textShown(WrapStart wrapStart);
    void startWrapping(WrapStart wrapStart);
    void placeLoadingLabel();
    void applySettings(const Settings &settings);
    // What Scintilla keeps with each document: set again for a loaded one.
    void applyDocumentSettings(const Settings &settings);
    // Text, caret, invisibles and token colours follow the appearance.
    void applyAppearanceColors();
    void flashMatchingBrace();
    void restoreState();
    void recordState();
    void updateLineNumberWidth();

    CodeTextView *m_textView;
    SwiftSyntaxLexer *m_lexer;
    CodeEditorFindPanel *m_findPanel;
    Settings m_settings;
    EditorState *m_editorState;
    QTimer *m_braceFlash;
    QPointer<AutoCompleteCoordinator> m_coordinator;
    QLabel *m_loadingLabel;
    QTimer *m_loadingNotice;
    QTimer *m_wrapWhenPainted;
    QElapsedTimer m_wrapDeadline;
    QString m_loadingText;
    bool m_loading = false;
    bool m_ahead = false;
    bool m_stateToRestore = true;
    bool m_replacingText = false;
    int m_lineNumberDigits = 0;
    // The names of a view made ahead, given back with its text.
    QList<std::pair<QPointer<QObject>, QString>> m_namesAhead;
};

} // namespace doveraz
