#pragma once

#include "Doveraz/Editor/EditorTheme.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace doveraz {

// A Swift text kept parsed by tree-sitter, with the token class of every byte
// from the grammar's highlight query and the fold depth of every line from its
// fold query. Positions are UTF-8 byte offsets, as the editor counts them.
// Edits reparse incrementally and report which bytes may need new styles.
class SwiftSyntaxTree
{
public:
    struct ByteRange
    {
        qsizetype start = 0;
        qsizetype end = 0;
        friend bool operator==(const ByteRange &, const ByteRange &) = default;
    };
    struct LineFold
    {
        int depth = 0;       // how many folds enclose the line
        bool header = false; // a fold starts on this line
    };

    SwiftSyntaxTree();
    ~SwiftSyntaxTree();
    SwiftSyntaxTree(const SwiftSyntaxTree &) = delete;
    SwiftSyntaxTree &operator=(const SwiftSyntaxTree &) = delete;

    // Parses a whole new text.
    void setText(const QByteArray &utf8);
    const QByteArray &text() const;
    int lineCount() const;
    qsizetype lineStart(int line) const;
    int lineAt(qsizetype position) const;

    // Replaces removedLength bytes at start by inserted and reparses what the
    // edit touched. Returns the ranges of the new text whose styles may differ:
    // the edited lines and whatever the grammar now reads differently.
    QList<ByteRange> edit(qsizetype start, qsizetype removedLength, const QByteArray &inserted);

    // One TokenClass value per byte of [start, end).
    QByteArray tokenClasses(qsizetype start, qsizetype end) const;
    // The folds of the lines firstLine..lastLine (inclusive).
    QList<LineFold> folds(int firstLine, int lastLine) const;

    // The token class a highlight capture name stands for (plain: not coloured).
    static TokenClass tokenClassForCapture(QByteArrayView captureName);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace doveraz
