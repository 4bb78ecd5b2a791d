#include "Doveraz/Editor/SwiftSyntaxLexer.h"

#include "Doveraz/Editor/EditorBackgroundThread.h"

#include <Qsci/qsciscintilla.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace doveraz {

namespace {

// A reparse on the GUI thread gives up after this and goes on on a worker.
constexpr std::chrono::milliseconds interactiveParseTimeLimit{8};
// A worker's parse: this plus a microsecond per byte.
constexpr std::chrono::milliseconds workerParseTimeLimit{1000};
// New texts up to this size are parsed at once, larger ones on a worker.
constexpr qsizetype synchronousParseLimit = 32 * 1024;
// One slice of painting keeps the GUI thread for about this long.
constexpr std::chrono::milliseconds paintSliceBudget{4};
constexpr int paintSliceLines = 100;

// Keeps a slice of painting within its budget: another step is taken only
// when one more as long as the last still fits.
class SliceClock
{
public:
    SliceClock() { m_clock.start(); }
    bool roomForMore() const
    {
        return m_clock.nsecsElapsed() + m_lastStep < std::chrono::nanoseconds(paintSliceBudget).count();
    }
    template <typename Step>
    void time(Step step)
    {
        const qint64 before = m_clock.nsecsElapsed();
        step();
        m_lastStep = m_clock.nsecsElapsed() - before;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_lastStep = 0;
};

} // namespace

SwiftSyntaxLexer::SwiftSyntaxLexer(QObject *parent)
    : QsciLexerCustom(parent)
    , m_idlePainter(new QTimer(this))
{
    m_tree.setTimeLimit(interactiveParseTimeLimit);
    m_idlePainter->setSingleShot(true);
    m_idlePainter->setInterval(0);
    connect(m_idlePainter, &QTimer::timeout, this, &SwiftSyntaxLexer::paintWhenIdle);
    connect(&m_workerParse, &QFutureWatcherBase::finished, this, &SwiftSyntaxLexer::workerParseFinished);
    connect(&m_stylesJob, &QFutureWatcherBase::finished, this, &SwiftSyntaxLexer::stylesRead);
}

SwiftSyntaxLexer::~SwiftSyntaxLexer()
{
    // The worker's parse ends at once; its result is dropped with the watcher.
    if (m_cancelWorkerParse)
        m_cancelWorkerParse->store(1);
    // The worker's copy of the text and the styles read for all of it are
    // megabytes, let go of in the background.
    if (!m_parseCopy.isNull())
        releaseInEditorBackground(std::exchange(m_parseCopy, {}));
    dropReadyStyles();
}

void SwiftSyntaxLexer::dropReadyStyles()
{
    if (m_readyStyles)
        releaseInEditorBackground(std::exchange(m_readyStyles, {}));
}

const char *SwiftSyntaxLexer::language() const
{
    return "Swift";
}

QString SwiftSyntaxLexer::description(int style) const
{
    switch (TokenClass(style)) {
    case TokenClass::plain: return QStringLiteral("Text");
    case TokenClass::keyword: return QStringLiteral("Keyword");
    case TokenClass::command: return QStringLiteral("Command");
    case TokenClass::type: return QStringLiteral("Type");
    case TokenClass::attribute: return QStringLiteral("Attribute");
    case TokenClass::variable: return QStringLiteral("Variable");
    case TokenClass::value: return QStringLiteral("Value");
    case TokenClass::number: return QStringLiteral("Number");
    case TokenClass::string: return QStringLiteral("String");
    case TokenClass::character: return QStringLiteral("Character");
    case TokenClass::comment: return QStringLiteral("Comment");
    }
    return {};
}

bool SwiftSyntaxLexer::isUpToDate() const
{
    return m_tree.hasTree() && !m_tree.isProvisional() && !m_workerParse.isRunning() && m_dirty.isEmpty()
        && m_foldsDirty.isEmpty();
}

void SwiftSyntaxLexer::setEditor(QsciScintilla *newEditor)
{
    if (editor())
        disconnect(editor(), nullptr, this, nullptr);
    QsciLexerCustom::setEditor(newEditor);
    if (!newEditor)
        return;
    takeNewText(SwiftSyntaxTree::IndexedText{newEditor->text().toUtf8(), {}});
    connect(newEditor, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int modificationType, const char *text, int length, int, int, int, int, int, int) {
                textModified(position, modificationType, text, length);
            });
}

void SwiftSyntaxLexer::applyTheme(const EditorTheme &theme, bool darkAppearance, const QFont &font)
{
    setDefaultPaper(theme.background);
    setDefaultColor(theme.text.resolved(darkAppearance));
    setDefaultFont(font);
    for (int style = 0; style < tokenClassCount; ++style) {
        const auto tokenClass = TokenClass(style);
        setColor(theme.tokenColor(tokenClass).resolved(darkAppearance), style);
        setPaper(theme.background, style);
        QFont styleFont = font;
        if (const auto found = theme.tokens.constFind(tokenClass); found != theme.tokens.constEnd()) {
            styleFont.setBold(found->bold);
            styleFont.setItalic(found->italic);
        }
        setFont(styleFont, style);
    }
}

void SwiftSyntaxLexer::documentReplaced(SwiftSyntaxTree::IndexedText text, const QByteArray &parseCopy)
{
    QsciScintilla *view = editor();
    if (!view)
        return;
    if (text.utf8.size() == view->SendScintilla(QsciScintillaBase::SCI_GETLENGTH))
        takeNewText(std::move(text), parseCopy);
    else
        takeNewText(SwiftSyntaxTree::IndexedText{view->text().toUtf8(), {}});
}

void SwiftSyntaxLexer::textModified(int position, int modificationType, const char *text, int length)
{
    const bool inserted = modificationType & QsciScintillaBase::SC_MOD_INSERTTEXT;
    if (!inserted && !(modificationType & QsciScintillaBase::SC_MOD_DELETETEXT))
        return;
    if (inserted && m_tree.text().isEmpty()) {
        // A whole new text (a file opened or replaced from outside).
        takeNewText(SwiftSyntaxTree::IndexedText{QByteArray(text, length), {}});
        return;
    }
    shiftDirty(position, inserted ? 0 : length, inserted ? length : 0);
    const QByteArray insertedText = inserted ? QByteArray(text, length) : QByteArray();
    // Without a tree, edits wait for the worker's. With one, the edit is
    // reparsed at once; a syntax error in a text too large to parse whole
    // here leaves a provisional tree, which styles the text now and which the
    // worker's parse of the whole text corrects.
    auto reparse = SwiftSyntaxTree::Reparse::now;
    if ((!m_tree.hasTree() && m_workerParse.isRunning())
        || (m_tree.text().size() >= m_workerReparseFrom && !m_tree.isProvisional()))
        reparse = SwiftSyntaxTree::Reparse::later;
    else if (m_tree.text().size() > synchronousParseLimit)
        reparse = SwiftSyntaxTree::Reparse::incremental;
    const bool hadTree = m_tree.hasTree();
    const quint64 revision = m_tree.revision();
    const bool parseCopyIsCurrent = m_parseCopyRevision == revision && m_parseCopy.size() == m_tree.text().size();
    markDirty(m_tree.edit(position, inserted ? 0 : length, insertedText, reparse));
    // The worker's copy takes the edit too, while no worker reads it: handing
    // it over then copies nothing.
    if (parseCopyIsCurrent && m_tree.revision() != revision && m_parseCopy.isDetached()) {
        m_parseCopy.replace(position, inserted ? 0 : length, insertedText);
        m_parseCopyRevision = m_tree.revision();
    }
    // Even a reparse of what the edit touched takes longer than a keystroke
    // may in a text this large (tree-sitter rebuilds the list of top-level
    // declarations after the edit): the next edits go to the worker at once.
    if (hadTree && !m_tree.hasTree() && reparse == SwiftSyntaxTree::Reparse::incremental)
        m_workerReparseFrom = m_tree.text().size() / 2;
    if (m_tree.isProvisional()) {
        // Its changes around the error are what the incremental parse saw:
        // what is on screen is painted from it whole.
        if (editor())
            markDirty({visibleRange()});
        parseOnWorker();
    } else if (!m_tree.hasTree()) {
        parseOnWorker();
    }

    // The editor asks for styles from the edited line on; a change the parser
    // found further up in the visible lines must be asked for too (the rest is
    // painted when idle).
    if (!m_dirty.isEmpty() && editor()) {
        const ByteRange visible = visibleRange();
        const qsizetype styledUpTo = editor()->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);
        for (const ByteRange &range : std::as_const(m_dirty)) {
            const qsizetype from = std::max(range.start, visible.start);
            if (from >= std::min(range.end, visible.end))
                continue;
            if (from < styledUpTo)
                editor()->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, static_cast<unsigned long>(from));
            break;
        }
        m_idlePainter->start();
    }
}

void SwiftSyntaxLexer::takeNewText(SwiftSyntaxTree::IndexedText text, const QByteArray &parseCopy)
{
    const qsizetype size = text.utf8.size();
    m_workerReparseFrom = std::numeric_limits<qsizetype>::max();
    if (text.lineStarts.empty()) {
        if (size <= synchronousParseLimit)
            m_tree.setText(text.utf8);
        else
            m_tree.setText(text.utf8, SwiftSyntaxTree::Reparse::later);
    } else {
        m_tree.setText(std::move(text), size <= synchronousParseLimit ? SwiftSyntaxTree::Reparse::now
                                                                       : SwiftSyntaxTree::Reparse::later);
    }
    if (!parseCopy.isEmpty()) {
        m_parseCopy = parseCopy;
        m_parseCopyRevision = m_tree.revision();
    } else {
        m_parseCopyRevision = 0; // no revision
    }
    // An empty text has nothing to paint: an empty range left here would
    // never be painted away, and idle painting would run every turn.
    m_dirty.clear();
    m_foldsDirty.clear();
    if (size > 0) {
        m_dirty.append({0, size});
        m_foldsDirty.append({0, size});
    }
    m_paintedPlain.clear();
    if (!m_tree.hasTree())
        parseOnWorker();
    else if (editor())
        m_idlePainter->start();
}

namespace {
using ByteRange = SwiftSyntaxTree::ByteRange;
} // namespace

void SwiftSyntaxLexer::parseOnWorker()
{
    if (m_workerParse.isRunning()) {
        m_parseAgain = true;
        return;
    }
    m_parseAgain = false;
    m_cancelWorkerParse = std::make_shared<std::atomic<std::size_t>>(0);
    auto start = std::make_shared<SwiftSyntaxTree::DetachedStart>(m_tree.detachedStart());
    // The worker reads bytes of its own: the tree's, shared with it, would be
    // copied by the next keystroke, into new memory. Those of the loaded text
    // while it is unchanged, else a copy into the buffer kept for it, which
    // the last worker has let go of.
    if (m_tree.revision() != m_parseCopyRevision && start->text.size() > synchronousParseLimit) {
        if (!m_parseCopy.isDetached())
            m_parseCopy = QByteArray();
        if (m_parseCopy.capacity() < start->text.size())
            m_parseCopy.reserve(start->text.size() + start->text.size() / 16);
        m_parseCopy.resize(start->text.size());
        std::memcpy(m_parseCopy.data(), start->text.constData(), size_t(start->text.size()));
        m_parseCopyRevision = m_tree.revision();
    }
    if (m_tree.revision() == m_parseCopyRevision)
        start->text = m_parseCopy;
    if (!start->tree && start->text.size() > synchronousParseLimit)
        start->keystrokeTrialLimit = interactiveParseTimeLimit;
    // Generous, but bounded: some texts never finish parsing.
    const auto limit = workerParseTimeLimit + std::chrono::microseconds(start->text.size());
    m_workerParse.setFuture(QtConcurrent::run([start, limit, cancel = m_cancelWorkerParse] {
        SwiftSyntaxTree::DetachedParse parse = SwiftSyntaxTree::parseDetached(*start, limit, cancel.get());
        // Let go of the bytes and the tree before the result is reported.
        *start = {};
        return parse;
    }));
}

void SwiftSyntaxLexer::workerParseFinished()
{
    if (m_workerParse.future().resultCount() == 0)
        return;
    const SwiftSyntaxTree::DetachedParse parse = m_workerParse.result();
    const bool again = std::exchange(m_parseAgain, false);
    if (m_tree.hasTree() && !m_tree.isProvisional())
        return; // an edit's own reparse came first
    // A reparse of what edits touched that fits in a keystroke's time after
    // all (the one here ran out of it on a loaded machine, say): edits are
    // reparsed here again.
    if (parse.tree && parse.incrementalParseTime && *parse.incrementalParseTime < interactiveParseTimeLimit / 2)
        m_workerReparseFrom = std::numeric_limits<qsizetype>::max();
    // A large text in which even a keystroke's reparse does not fit in its
    // time: edits go to the worker from the first, which would otherwise
    // spend that time here finding it out.
    if (parse.tree && parse.keystrokeTrialTime && *parse.keystrokeTrialTime >= interactiveParseTimeLimit)
        m_workerReparseFrom = parse.textSize / 2;
    if (const std::optional<QList<ByteRange>> changed = m_tree.adopt(parse)) {
        // What the grammar reads differently, and what was painted plain meanwhile.
        QList<ByteRange> repaint = *changed + std::exchange(m_paintedPlain, {});
        SwiftSyntaxTree::sortAndMerge(repaint);
        markDirty(repaint);
        m_foldsDirty.append(repaint);
        SwiftSyntaxTree::sortAndMerge(m_foldsDirty);
        restyleVisibleLines();
        // The rest of a large text at once, from the worker's reading of it.
        if (m_tree.text().size() > synchronousParseLimit && repaint.size() == 1
            && repaint.first() == ByteRange{0, m_tree.text().size()})
            readStylesOnWorker();
        m_idlePainter->start();
        // The edits made while it parsed left an error again.
        if (m_tree.isProvisional())
            parseOnWorker();
    } else if (again) {
        // The text changed since: parse what it is now. A text on which the
        // parse gave up stays as it is shown until the next edit.
        parseOnWorker();
    }
}

void SwiftSyntaxLexer::readStylesOnWorker()
{
    if (!m_tree.hasTree() || m_tree.isProvisional())
        return;
    dropReadyStyles();
    m_readyRevision = m_tree.revision();
    // A copy of the tree and the bytes it was parsed from, its own.
    m_stylesJob.setFuture(QtConcurrent::run(
        [start = m_tree.detachedStart()] { return SwiftSyntaxTree::stylesOf(start); }));
}

void SwiftSyntaxLexer::stylesRead()
{
    if (m_stylesJob.future().resultCount() == 0)
        return;
    // Taken out of the future, which would otherwise keep them until the
    // next styles job, or free them with the lexer.
    SwiftSyntaxTree::Styles styles = m_stylesJob.future().takeResult();
    if (m_readyRevision == m_tree.revision())
        m_readyStyles = std::make_shared<const SwiftSyntaxTree::Styles>(std::move(styles));
    else
        releaseInEditorBackground(std::move(styles));
    // Painting ahead waited for them; an edit meanwhile paints from the tree.
    if (hasPaintingLeft())
        m_idlePainter->start();
}

SwiftSyntaxTree::ByteRange SwiftSyntaxLexer::visibleRange() const
{
    QsciScintilla *view = editor();
    if (!view)
        return {};
    const long firstDisplayLine = view->SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
    const long lines = view->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN);
    const long firstLine = view->SendScintilla(QsciScintillaBase::SCI_DOCLINEFROMVISIBLE, static_cast<unsigned long>(firstDisplayLine));
    const long lastLine = view->SendScintilla(QsciScintillaBase::SCI_DOCLINEFROMVISIBLE,
                                              static_cast<unsigned long>(firstDisplayLine + lines + 1));
    return {m_tree.lineStart(int(firstLine)), m_tree.lineStart(int(lastLine) + 1)};
}

void SwiftSyntaxLexer::restyleVisibleLines()
{
    QsciScintilla *view = editor();
    if (!view)
        return;
    const ByteRange visible = visibleRange();
    const qsizetype styledUpTo = view->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);
    if (styledUpTo > visible.start)
        view->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, static_cast<unsigned long>(visible.start));
    view->SendScintilla(QsciScintillaBase::SCI_COLOURISE, static_cast<unsigned long>(visible.start),
                        static_cast<long>(visible.end));
}

namespace {

// Takes cut out of ranges; returns the parts of ranges that were inside it.
QList<ByteRange> takeOut(QList<ByteRange> &ranges, ByteRange cut)
{
    QList<ByteRange> inside;
    QList<ByteRange> remaining;
    for (const ByteRange &range : std::as_const(ranges)) {
        const qsizetype from = std::max(range.start, cut.start);
        const qsizetype to = std::min(range.end, cut.end);
        if (from >= to) {
            remaining.append(range);
            continue;
        }
        if (range.start < from)
            remaining.append({range.start, from});
        inside.append({from, to});
        if (to < range.end)
            remaining.append({to, range.end});
    }
    ranges = remaining;
    return inside;
}

} // namespace

void SwiftSyntaxLexer::shiftDirty(qsizetype start, qsizetype removed, qsizetype inserted)
{
    const qsizetype delta = inserted - removed;
    const auto move = [&](qsizetype position) {
        if (position <= start)
            return position;
        if (position >= start + removed)
            return position + delta;
        return start; // inside the removed text
    };
    for (QList<ByteRange> *list : {&m_dirty, &m_foldsDirty, &m_paintedPlain}) {
        QList<ByteRange> shifted;
        for (const ByteRange &range : std::as_const(*list)) {
            const ByteRange moved{move(range.start), move(range.end)};
            if (moved.end > moved.start)
                shifted.append(moved);
        }
        *list = shifted;
    }
}

void SwiftSyntaxLexer::markDirty(const QList<ByteRange> &ranges)
{
    m_dirty.append(ranges);
    SwiftSyntaxTree::sortAndMerge(m_dirty);
}

// Styles of the dirty bytes and fold levels of the lines of range. Without a
// tree (a parse gave up, or runs on the worker) the dirty bytes are painted
// plain and the fold levels wait for the tree.
const SwiftSyntaxTree::Styles *SwiftSyntaxLexer::readyStyles() const
{
    if (!m_readyStyles || m_readyRevision != m_tree.revision() || !m_tree.hasTree()
        || m_readyStyles->classes.size() != m_tree.text().size()
        || m_readyStyles->folds.size() != m_tree.lineCount())
        return nullptr;
    return m_readyStyles.get();
}

void SwiftSyntaxLexer::paint(ByteRange range)
{
    if (!editor())
        return;
    // Read by the worker for this very text, or from the tree now.
    if (!readyStyles())
        dropReadyStyles();
    const SwiftSyntaxTree::Styles *ready = readyStyles();
    for (const ByteRange &part : takeOut(m_dirty, range)) {
        // One call for the part: each styling call is a modification the
        // editor handles over its whole layout cache (all lines, when wrapping).
        const QByteArray classes = ready ? QByteArray::fromRawData(ready->classes.constData() + part.start,
                                                                   part.end - part.start)
                                         : m_tree.tokenClasses(part.start, part.end);
        startStyling(int(part.start));
        editor()->SendScintilla(QsciScintillaBase::SCI_SETSTYLINGEX, static_cast<unsigned long>(classes.size()),
                                classes.constData());
        m_styledByteCount += part.end - part.start;
        if (!m_tree.hasTree())
            m_paintedPlain.append(part);
    }
    if (!m_tree.hasTree()) {
        SwiftSyntaxTree::sortAndMerge(m_paintedPlain);
        return;
    }
    for (const ByteRange &part : takeOut(m_foldsDirty, range)) {
        const int firstLine = m_tree.lineAt(part.start);
        const int lastLine = m_tree.lineAt(std::max(part.start, part.end - 1));
        const QList<SwiftSyntaxTree::LineFold> folds =
            ready ? ready->folds.mid(firstLine, lastLine - firstLine + 1) : m_tree.folds(firstLine, lastLine);
        for (qsizetype i = 0; i < folds.size(); ++i) {
            int level = QsciScintillaBase::SC_FOLDLEVELBASE + folds[i].depth;
            if (folds[i].header)
                level |= QsciScintillaBase::SC_FOLDLEVELHEADERFLAG;
            const unsigned long line = static_cast<unsigned long>(firstLine + int(i));
            if (editor()->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, line) != level)
                editor()->SendScintilla(QsciScintillaBase::SCI_SETFOLDLEVEL, line, level);
        }
    }
}

void SwiftSyntaxLexer::styleText(int start, int end)
{
    if (!editor() || end <= start)
        return;
    // The lines asked for need their fold levels again (an edit above can
    // change them without changing a style).
    m_foldsDirty.append({m_tree.lineStart(m_tree.lineAt(start)), end});
    SwiftSyntaxTree::sortAndMerge(m_foldsDirty);

    // What is on screen now; the rest when idle. (Scintilla asks for the
    // lines it wraps when idle too: painting them here as well would double
    // the turn.)
    const ByteRange visible = visibleRange();
    paint({std::max<qsizetype>(start, visible.start), std::min<qsizetype>(end, visible.end)});
    // Everything up to end counts as styled now, painted or not: what is left
    // is painted when idle.
    startStyling(end);
    if (hasPaintingLeft())
        m_idlePainter->start();
}

bool SwiftSyntaxLexer::hasPaintingLeft() const
{
    return !m_dirty.isEmpty() || (m_tree.hasTree() && !m_foldsDirty.isEmpty());
}

void SwiftSyntaxLexer::paintWhenIdle()
{
    QsciScintilla *view = editor();
    if (!view || m_stylesJob.isRunning())
        return; // stylesRead() starts it again
    // Painting ahead moves the editor's own mark of what is styled; it is put
    // back, so the editor still asks for what it has not seen (and its fold
    // levels) when it comes into view.
    const long styledUpTo = view->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);
    SliceClock slice;
    const ByteRange visible = visibleRange();
    const bool folding = m_tree.hasTree();
    while (slice.roomForMore() && hasPaintingLeft()) {
        // The visible lines first, then on from them, then from the top.
        qsizetype next = -1;
        const QList<ByteRange> *pending[] = {&m_dirty, folding ? &m_foldsDirty : &m_dirty};
        for (const QList<ByteRange> *list : pending) {
            for (const ByteRange &range : *list) {
                if (range.end > visible.start) {
                    const qsizetype at = std::max(range.start, visible.start);
                    if (next < 0 || at < next)
                        next = at;
                    break;
                }
            }
        }
        if (next < 0) {
            for (const QList<ByteRange> *list : pending) {
                if (!list->isEmpty() && (next < 0 || list->first().start < next))
                    next = list->first().start;
            }
        }
        const int line = m_tree.lineAt(next);
        slice.time([&] { paint({m_tree.lineStart(line), m_tree.lineStart(line + paintSliceLines)}); });
    }
    view->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, static_cast<unsigned long>(styledUpTo));
    if (hasPaintingLeft())
        m_idlePainter->start();
    else // all painted: what comes into view later is read from the tree
        dropReadyStyles();
}

} // namespace doveraz
