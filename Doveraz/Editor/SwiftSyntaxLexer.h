#pragma once

#include "Doveraz/Editor/EditorTheme.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"

#include <Qsci/qscilexercustom.h>

#include <QFutureWatcher>
#include <QList>

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>

class QTimer;

namespace doveraz {

// Styles the editor's text from the Swift syntax tree. It follows every edit
// of its editor (insertions and deletions reparse incrementally) and, when the
// editor asks for styles, paints only the bytes an edit may have changed: the
// styles of all other bytes are still right and move with their text.
//
// The GUI thread is never held long: a large new text is parsed on a worker
// (shown plain until its tree arrives), an edit whose reparse does not finish
// within a few milliseconds goes on there too (the edited lines plain, the
// rest as it was), and painting is done in short slices, the visible lines
// first and the rest when the event loop is idle. A syntax error typed into a
// text too large to parse whole at once is styled at once from the
// incremental reparse, and corrected when the worker's parse of the whole
// text arrives.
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

    // The editor switched to a document built off the GUI thread, whose text
    // (with its lines, found there too) is given: taking it from the editor
    // would copy all of it here. parseCopy holds the same bytes, for the
    // worker's first parse, so that typing into text does not copy it while
    // the worker reads.
    void documentReplaced(SwiftSyntaxTree::IndexedText text, const QByteArray &parseCopy);

    const SwiftSyntaxTree &tree() const { return m_tree; }
    // Bytes painted since creation: what an edit cost in restyling.
    qint64 styledByteCount() const { return m_styledByteCount; }
    // Parsed exactly, and every style and fold level painted: nothing left to do.
    bool isUpToDate() const;
    // A parse runs on the worker.
    bool isParsing() const { return m_workerParse.isRunning(); }

private:
    using ByteRange = SwiftSyntaxTree::ByteRange;

    void textModified(int position, int modificationType, const char *text, int length);
    void takeNewText(SwiftSyntaxTree::IndexedText text, const QByteArray &parseCopy = {});
    void parseOnWorker();
    void workerParseFinished();
    void readStylesOnWorker();
    void stylesRead();
    void paint(ByteRange range);
    void paintWhenIdle();
    bool hasPaintingLeft() const;
    const SwiftSyntaxTree::Styles *readyStyles() const;
    // The styles read on the worker, let go of in the background (megabytes).
    void dropReadyStyles();
    void restyleVisibleLines();
    ByteRange visibleRange() const;
    void markDirty(const QList<ByteRange> &ranges);
    void shiftDirty(qsizetype start, qsizetype removed, qsizetype inserted);

    SwiftSyntaxTree m_tree;
    // Ranges whose styles are not yet painted, in the current text, sorted.
    QList<ByteRange> m_dirty;
    // Ranges whose lines' fold levels are not yet set, sorted.
    QList<ByteRange> m_foldsDirty;
    // Ranges painted plain while there was no tree, sorted: painted again
    // when one comes.
    QList<ByteRange> m_paintedPlain;
    QTimer *m_idlePainter;
    QFutureWatcher<SwiftSyntaxTree::DetachedParse> m_workerParse;
    std::shared_ptr<std::atomic<std::size_t>> m_cancelWorkerParse;
    bool m_parseAgain = false; // the text changed while the worker parsed
    // The bytes of the tree's text at m_parseCopyRevision, not shared with
    // it, for the worker; edited along with the tree while no worker reads it.
    QByteArray m_parseCopy;
    quint64 m_parseCopyRevision = 0;
    // Texts at least this large are reparsed on the worker: a reparse of one
    // ran out of its time here.
    qsizetype m_workerReparseFrom = std::numeric_limits<qsizetype>::max();
    qint64 m_styledByteCount = 0;
    // The classes and folds of the whole text, read from a copy of a new
    // tree on a worker, while the text is the one it read (at
    // m_readyRevision): painting copies them instead of reading the tree.
    // Meanwhile only what the editor shows is painted.
    QFutureWatcher<SwiftSyntaxTree::Styles> m_stylesJob;
    std::shared_ptr<const SwiftSyntaxTree::Styles> m_readyStyles;
    quint64 m_readyRevision = 0;
};

} // namespace doveraz
