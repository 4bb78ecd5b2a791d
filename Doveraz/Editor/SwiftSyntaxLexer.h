#pragma once

#include "Doveraz/Editor/EditorTheme.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"

#include <Qsci/qscilexercustom.h>

#include <QList>

namespace doveraz {

// Styles the editor's text from the Swift syntax tree. It follows every edit
// of its editor (insertions and deletions reparse incrementally) and, when the
// editor asks for styles, paints only the bytes an edit may have changed: the
// styles of all other bytes are still right and move with their text.
// Include only from editor sources: it pulls in QScintilla.
class SwiftSyntaxLexer : public QsciLexerCustom
{
    Q_OBJECT

public:
    explicit SwiftSyntaxLexer(QObject *parent = nullptr);
    ~SwiftSyntaxLexer() override;

    const char *language() const override;
    QString description(int style) const override;
    void styleText(int start, int end) override;
    void setEditor(QsciScintilla *editor) override;

    void applyTheme(const EditorTheme &theme, bool darkAppearance, const QFont &font);

    const SwiftSyntaxTree &tree() const { return m_tree; }
    // Bytes painted since creation: what an edit cost in restyling.
    qint64 styledByteCount() const { return m_styledByteCount; }

private:
    void textModified(int position, int modificationType, const char *text, int length);
    void markDirty(const QList<SwiftSyntaxTree::ByteRange> &ranges);
    void shiftDirty(qsizetype start, qsizetype removed, qsizetype inserted);

    SwiftSyntaxTree m_tree;
    // Ranges whose styles are not yet painted, in the current text, sorted.
    QList<SwiftSyntaxTree::ByteRange> m_dirty;
    qint64 m_styledByteCount = 0;
};

} // namespace doveraz
