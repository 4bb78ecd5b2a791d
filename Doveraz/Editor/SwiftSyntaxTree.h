#pragma once

#include "Doveraz/Editor/EditorTheme.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

struct TSTree;

namespace doveraz {

// A Swift text kept parsed by tree-sitter, with the token class of every byte
// from the grammar's highlight query and the fold depth of every line from its
// fold query. Positions are UTF-8 byte offsets, as the editor counts them.
// Edits reparse incrementally and report which bytes may need new styles.
//
// Every parse has a time limit: some texts make the grammar parse without end
// (and without bound on memory). A parse that gives up leaves no tree: every
// byte reads as plain until a later edit parses again, and that edit reports
// the whole text as changed.
//
// Around a syntax error an incremental reparse can recover otherwise than a
// parse of the whole text. A tree that may differ from a fresh parse for that
// reason is provisional: it styles the text at once, and a detached parse of
// the whole text, adopted later, makes it exact.
class SwiftSyntaxTree
{
public:
    static constexpr std::chrono::milliseconds defaultParseTimeLimit{1000};
    // How an edit reparses. now: what the edit touched, and the whole text
    // again when that leaves a syntax error; a whole parse that does not fit
    // in the time limit leaves the incremental tree, provisional. incremental:
    // what the edit touched only; a syntax error leaves the tree provisional
    // (for texts too large to parse whole in the time limit). later: not at
    // all; the tree is kept for a detached parse.
    enum class Reparse { now, later, incremental };

    // A text with the offsets at which its lines start, made on any thread:
    // finding the lines of a large text takes a while.
    struct IndexedText
    {
        QByteArray utf8;
        std::vector<qsizetype> lineStarts;
    };
    static IndexedText indexText(const QByteArray &utf8);

    struct ByteRange
    {
        qsizetype start = 0;
        qsizetype end = 0;
        friend bool operator==(const ByteRange &, const ByteRange &) = default;
    };
    // In order of start, overlapping and touching ranges joined, empty ones dropped.
    static void sortAndMerge(QList<ByteRange> &ranges);

    // What a parse away from the tree starts from: its current text and
    // revision, and, when the tree has an exact one, a copy of it edited to
    // that text, from which the parse reuses what the edits left alone.
    struct DetachedStart
    {
        QByteArray text;
        quint64 revision = 0;
        std::shared_ptr<TSTree> tree;
        // Names the tree whose classes were last read, when that is the one
        // copied (0: another, or none).
        quint64 shownTree = 0;
        // When set and there is no tree to start from: after the parse, a
        // reparse of one byte in the middle of the text, as a keystroke
        // there would need, is tried for at most this long.
        std::optional<std::chrono::microseconds> keystrokeTrialLimit;
    };
    DetachedStart detachedStart() const;

    struct LineFold
    {
        int depth = 0;       // how many folds enclose the line
        bool header = false; // a fold starts on this line
    };

    // What tokenClasses() and folds() give for a whole text.
    struct Styles
    {
        QByteArray classes;    // one TokenClass per byte
        QList<LineFold> folds; // one per line
    };
    // Thread-safe: the styles of the start's text as its tree reads them
    // (all plain, without folds, when it has none). Reading them for a
    // large text takes a while.
    static Styles stylesOf(const DetachedStart &start);

    // A parse of one text made away from any tree, on a worker thread; its
    // tree (absent when the parse gave up) is handed to adopt() on the
    // owner's thread.
    struct DetachedParse
    {
        qsizetype textSize = 0;
        quint64 revision = 0; // of the tree whose text it parsed
        std::shared_ptr<TSTree> tree;
        quint64 startTree = 0; // the start's shownTree
        // The parsing thread's time for the tree, when it came from the
        // start's tree by an incremental parse.
        std::optional<std::chrono::microseconds> incrementalParseTime;
        // Then also where the two trees differ, in the parsed text: found
        // here, since over a large text the comparison takes long.
        QList<ByteRange> changedSinceStart;
        // The parsing thread's time for the start's keystroke trial, the
        // trial's limit when it gave up. The tree is the parse's own either way.
        std::optional<std::chrono::microseconds> keystrokeTrialTime;
    };
    // Thread-safe. cancelled, when set, makes the parse give up early. From
    // a start with a tree, the parse is incremental; when that leaves a
    // syntax error the whole text is parsed anew, so the result is exact.
    static DetachedParse parseDetached(const DetachedStart &start, std::chrono::microseconds timeLimit,
                                       std::atomic<std::size_t> *cancelled = nullptr);
    static DetachedParse parseDetached(const QByteArray &utf8, quint64 revision, std::chrono::microseconds timeLimit,
                                       std::atomic<std::size_t> *cancelled = nullptr);

    SwiftSyntaxTree();
    ~SwiftSyntaxTree();
    SwiftSyntaxTree(const SwiftSyntaxTree &) = delete;
    SwiftSyntaxTree &operator=(const SwiftSyntaxTree &) = delete;

    void setTimeLimit(std::chrono::microseconds limit);

    // Parses a whole new text; Reparse::later only keeps it (no tree yet).
    void setText(const QByteArray &utf8, Reparse reparse = Reparse::now);
    void setText(IndexedText text, Reparse reparse = Reparse::now);
    // Whether the last parse gave a tree; without one every byte is plain.
    bool hasTree() const;
    // Whether the tree may differ from a fresh parse of the text (see above).
    bool isProvisional() const;
    // Counts the texts this tree has held: each edit and setText adds one.
    quint64 revision() const;
    // Takes the tree of a detached parse of an earlier text of this tree, in
    // place of none or of a provisional one: brings it up to the current text
    // with the edits made since, and reparses what they touched (provisional
    // again when that leaves a syntax error). Returns the ranges whose classes
    // may differ from those the tree before gave (an exact tree that a parse
    // gave up on, edited along with the text), the bytes edited since it gave
    // up left out: the whole text when the parse shares nothing with it, or it
    // was provisional, or there was none. Nothing (and nothing changed) when
    // the parse had no tree, it parsed a text this tree no longer leads to, or
    // this tree is exact already.
    std::optional<QList<ByteRange>> adopt(const DetachedParse &parse);
    const QByteArray &text() const;
    int lineCount() const;
    qsizetype lineStart(int line) const;
    int lineAt(qsizetype position) const;

    // Replaces removedLength bytes at start by inserted and reparses what the
    // edit touched. Returns the ranges of the new text whose classes may
    // differ from before: the edited lines and whatever the grammar now reads
    // differently (all of the text when a tree comes back after a parse gave
    // up, or the whole text was parsed again). When the parse gives up, or
    // with Reparse::later, only the edited lines: they are plain now, and the
    // rest keeps the classes it had.
    QList<ByteRange> edit(qsizetype start, qsizetype removedLength, const QByteArray &inserted,
                          Reparse reparse = Reparse::now);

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
