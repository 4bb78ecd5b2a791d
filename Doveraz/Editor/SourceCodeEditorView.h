#pragma once

#include "Doveraz/Editor/EditorState.h"
#include "Doveraz/Editor/EditorTheme.h"
#include "Doveraz/Editor/IndentOption.h"

#include <QFont>
#include <QPointer>
#include <QWidget>

class QTimer;

#include <functional>

namespace doveraz {

class AutoCompleteCoordinator;
class CodeEditorFindPanel;
class CodeTextView;
class SwiftSyntaxLexer;

// The source-code editor: a QScintilla text view highlighted as Swift, with
// line numbers, folding and a find panel. It keeps its own copy of the text and
// reports every change of it; the editor state it is given follows the view.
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
    ~SourceCodeEditorView() override;

    QString text() const;
    // A text replaced from outside: shown, and not reported back as an edit.
    void replaceText(const QString &text);

    CodeTextView *textView() const { return m_textView; }
    SwiftSyntaxLexer *lexer() const { return m_lexer; }
    CodeEditorFindPanel *findPanel() const { return m_findPanel; }

signals:
    void textEdited(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applySettings(const Settings &settings);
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
    bool m_replacingText = false;
    int m_lineNumberDigits = 0;
};

} // namespace doveraz
