#include "Doveraz/Editor/SwiftSyntaxTree.h"

#include "Doveraz/Editor/EditorBackgroundThread.h"
#include "Doveraz/Editor/LineIndex.h"
#include "Doveraz/Editor/SwiftParser.h"
#include "Doveraz/Editor/SwiftQuery.h"
#include "Doveraz/Editor/SwiftTokenClassifier.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

namespace doveraz {

namespace {

TSPoint pointAt(const LineIndex &lines, qsizetype position)
{
    const int row = lines.lineAt(position);
    return {uint32_t(row), uint32_t(position - lines.start(row))};
}

TSInputEdit inputEdit(const LineIndex &lines, qsizetype start, qsizetype removedLength, const QByteArray &inserted)
{
    const TSPoint startPoint = pointAt(lines, start);
    const TSPoint oldEndPoint = pointAt(lines, start + removedLength);
    TSPoint newEndPoint = startPoint;
    const qsizetype newlines = inserted.count('\n');
    if (newlines > 0) {
        newEndPoint.row += uint32_t(newlines);
        newEndPoint.column = uint32_t(inserted.size() - 1 - inserted.lastIndexOf('\n'));
    } else {
        newEndPoint.column += uint32_t(inserted.size());
    }
    return {uint32_t(start), uint32_t(start + removedLength), uint32_t(start + inserted.size()),
            startPoint, oldEndPoint, newEndPoint};
}

constexpr std::size_t maxUnparsedEdits = 4096;

// The folds of the lines firstLine..lastLine (inclusive) of a text of
// textSize bytes whose lines are lines, as tree reads them.
QList<SwiftSyntaxTree::LineFold> foldsOf(const TSTree *tree, const LineIndex &lines, qsizetype textSize, int firstLine,
                                         int lastLine)
{
    using LineFold = SwiftSyntaxTree::LineFold;
    const auto lineStart = [&](int line) { return line >= lines.count() ? textSize : lines.start(line); };
    firstLine = std::max(firstLine, 0);
    lastLine = std::min(lastLine, lines.count() - 1);
    QList<LineFold> folds(std::max(lastLine - firstLine + 1, 0));
    if (folds.isEmpty() || !tree)
        return folds;

    // One fold per starting line: the longest of the nodes that start there.
    std::vector<std::pair<uint32_t, uint32_t>> spans; // (start row, last row)
    SwiftQuery::folds().forEachMatch(tree, uint32_t(lineStart(firstLine)), uint32_t(lineStart(lastLine + 1)),
                 [&](const TSQueryMatch &match) {
                     for (uint16_t c = 0; c < match.capture_count; ++c) {
                         const TSNode node = match.captures[c].node;
                         const TSPoint from = ts_node_start_point(node);
                         TSPoint to = ts_node_end_point(node);
                         if (to.column == 0 && to.row > from.row)
                             --to.row; // ends at the start of a line: that line is not inside
                         if (to.row > from.row)
                             spans.emplace_back(from.row, to.row);
                     }
                 });
    std::sort(spans.begin(), spans.end());

    std::vector<int> delta(size_t(folds.size()) + 1, 0);
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i + 1 < spans.size() && spans[i + 1].first == spans[i].first)
            continue; // a longer span starts on the same line
        const int startRow = int(spans[i].first);
        const int endRow = int(spans[i].second);
        if (startRow >= firstLine && startRow <= lastLine)
            folds[startRow - firstLine].header = true;
        const int from = std::max(startRow + 1, firstLine);
        const int to = std::min(endRow, lastLine);
        if (from <= to) {
            delta[size_t(from - firstLine)] += 1;
            delta[size_t(to - firstLine + 1)] -= 1;
        }
    }
    int depth = 0;
    for (qsizetype i = 0; i < folds.size(); ++i) {
        depth += delta[size_t(i)];
        folds[i].depth = depth;
    }
    return folds;
}


// Where the trees of one text differ, as tree-sitter compares them: old
// edited to the text new parsed.
QList<SwiftSyntaxTree::ByteRange> changedRanges(const TSTree *old, const TSTree *parsed, qsizetype textSize)
{
    QList<SwiftSyntaxTree::ByteRange> ranges;
    uint32_t count = 0;
    TSRange *changed = ts_tree_get_changed_ranges(old, parsed, &count);
    for (uint32_t i = 0; i < count; ++i)
        ranges.append({qsizetype(changed[i].start_byte), std::min(qsizetype(changed[i].end_byte), textSize)});
    std::free(changed);
    return ranges;
}

// A range of a text moved to where it lies after edit: what the edit removed
// of it becomes the edit's new text.
SwiftSyntaxTree::ByteRange shiftedThrough(SwiftSyntaxTree::ByteRange range, const TSInputEdit &edit)
{
    const auto move = [&](qsizetype position, bool isEnd) -> qsizetype {
        if (position < qsizetype(edit.start_byte) || (!isEnd && position == qsizetype(edit.start_byte)))
            return position;
        if (position >= qsizetype(edit.old_end_byte))
            return position + qsizetype(edit.new_end_byte) - qsizetype(edit.old_end_byte);
        return isEnd ? qsizetype(edit.new_end_byte) : qsizetype(edit.start_byte);
    };
    return {move(range.start, false), move(range.end, true)};
}

// The last hold of a detached parse's tree is often let go on the GUI thread
// (the parse adopted, or dropped as out of date), and a large text's tree is
// millions of nodes, each freed by itself.
struct TreeDeleter
{
    void operator()(TSTree *tree) const
    {
        runOffGuiThreadInEditorBackground([tree] { ts_tree_delete(tree); });
    }
};

} // namespace

struct SwiftSyntaxTree::Private
{
    SwiftParser parser;
    TSTree *tree = nullptr;
    // The tree came from an incremental reparse that left a syntax error.
    bool provisional = false;
    // After a parse gave up: the last tree, edited along with the text, from
    // which the next parse starts; whether it was provisional.
    TSTree *staleTree = nullptr;
    bool staleProvisional = false;
    // Whether the stale tree is the one that last gave the classes (not one
    // brought up to the text from a detached parse, never read).
    bool staleTreeRead = false;
    // Counts the trees taken: names the one whose classes are read.
    quint64 shownTree = 0;
    QByteArray text;
    LineIndex lines;
    std::chrono::microseconds timeLimit = defaultParseTimeLimit;
    std::atomic<std::size_t> giveUp = 0;
    quint64 revision = 0;
    // The edits since the text was last parsed exactly, for adopt().
    struct LoggedEdit
    {
        quint64 revision; // the revision the edit made
        TSInputEdit input;
    };
    std::vector<LoggedEdit> unparsedEdits;

    TSTree *parse(const TSTree *oldTree) { return parse(oldTree, timeLimit); }
    TSTree *parse(const TSTree *oldTree, std::chrono::microseconds limit)
    {
        giveUp = 0;
        return parser.parse(oldTree, text, limit, &giveUp);
    }

    // Trees replaced by one that shares nothing with them are freed on a
    // pool thread: for a large file that takes milliseconds. (tree-sitter
    // counts its shared nodes atomically, and nothing else reads them.)
    enum class Drop { here, elsewhere };
    void dropTrees(Drop where = Drop::here)
    {
        for (TSTree *old : {tree, staleTree}) {
            if (!old)
                continue;
            if (where == Drop::here)
                ts_tree_delete(old);
            else
                runInEditorBackground([old] { ts_tree_delete(old); });
        }
        tree = staleTree = nullptr;
    }

    void takeTree(TSTree *parsed, Drop where = Drop::here)
    {
        dropTrees(where);
        tree = parsed;
        provisional = false;
        ++shownTree;
        unparsedEdits.clear();
    }

    // Keeps parsed as a tree that may differ from a fresh parse; the edits
    // since the last exact one stay logged for adopt().
    void takeProvisionalTree(TSTree *parsed, Drop where = Drop::here)
    {
        dropTrees(where);
        tree = parsed;
        provisional = true;
        ++shownTree;
    }

    void logEdit(LoggedEdit edit)
    {
        // Bounded: past that, a detached parse of an older text is not adopted.
        if (unparsedEdits.size() >= maxUnparsedEdits)
            unparsedEdits.clear();
        unparsedEdits.push_back(std::move(edit));
    }
};

SwiftSyntaxTree::IndexedText SwiftSyntaxTree::indexText(const QByteArray &utf8)
{
    return {utf8, LineIndex::startsOf(utf8)};
}

SwiftSyntaxTree::DetachedStart SwiftSyntaxTree::detachedStart() const
{
    DetachedStart start;
    start.text = d->text;
    start.revision = d->revision;
    // Only from an exact tree: reusing a provisional one would carry its
    // recovery from an error into the result.
    TSTree *exact = d->tree && !d->provisional ? d->tree : d->staleTree && !d->staleProvisional ? d->staleTree : nullptr;
    if (exact)
        start.tree = std::shared_ptr<TSTree>(ts_tree_copy(exact), TreeDeleter());
    if (exact && (exact == d->tree || d->staleTreeRead))
        start.shownTree = d->shownTree;
    return start;
}

SwiftSyntaxTree::DetachedParse SwiftSyntaxTree::parseDetached(const DetachedStart &start,
                                                              std::chrono::microseconds timeLimit,
                                                              std::atomic<std::size_t> *cancelled)
{
    // Its own parser, so its watchdog ends with this job, before the pool it runs on can stop.
    SwiftParser parser;
    DetachedParse parse;
    parse.textSize = start.text.size();
    parse.revision = start.revision;
    parse.startTree = start.shownTree;
    std::atomic<std::size_t> giveUp = 0;
    if (!cancelled)
        cancelled = &giveUp;
    TSTree *tree = nullptr;
    if (start.tree) {
        // Around a syntax error an incremental parse may differ from a fresh
        // one (see edit()); then the whole text is parsed anew.
        const std::chrono::microseconds before = SwiftParser::threadTime();
        tree = parser.parse(start.tree.get(), start.text, timeLimit, cancelled);
        const std::chrono::microseconds spent = SwiftParser::threadTime() - before;
        if (tree && ts_node_has_error(ts_tree_root_node(tree))) {
            ts_tree_delete(tree);
            tree = nullptr;
        } else if (tree) {
            parse.incrementalParseTime = spent;
            parse.changedSinceStart = changedRanges(start.tree.get(), tree, start.text.size());
        }
    }
    if (!tree && cancelled->load() == 0) {
        tree = parser.parse(nullptr, start.text, timeLimit, cancelled);
        if (tree && start.keystrokeTrialLimit && !start.tree && cancelled->load() == 0)
            parse.keystrokeTrialTime = parser.timeKeystrokeReparse(tree, start.text, *start.keystrokeTrialLimit);
    }
    if (tree)
        parse.tree = std::shared_ptr<TSTree>(tree, TreeDeleter());
    return parse;
}

SwiftSyntaxTree::Styles SwiftSyntaxTree::stylesOf(const DetachedStart &start)
{
    Styles styles;
    styles.classes = SwiftTokenClassifier::classes(start.tree.get(), start.text, 0, start.text.size());
    const LineIndex lines(LineIndex::startsOf(start.text));
    styles.folds = foldsOf(start.tree.get(), lines, start.text.size(), 0, lines.count() - 1);
    return styles;
}

SwiftSyntaxTree::DetachedParse SwiftSyntaxTree::parseDetached(const QByteArray &utf8, quint64 revision,
                                                              std::chrono::microseconds timeLimit,
                                                              std::atomic<std::size_t> *cancelled)
{
    DetachedStart start;
    start.text = utf8;
    start.revision = revision;
    return parseDetached(start, timeLimit, cancelled);
}

SwiftSyntaxTree::SwiftSyntaxTree()
    : d(std::make_unique<Private>())
{
    // Needed by the first styles asked for, not by a parse.
    SwiftQuery::compileAhead();
    setText(QByteArray());
}

SwiftSyntaxTree::~SwiftSyntaxTree()
{
    // A large text's tree is millions of nodes, each freed by itself: an
    // editor closed on the GUI thread would hold it for a fraction of a
    // second.
    for (TSTree *old : {d->tree, d->staleTree}) {
        if (old)
            runOffGuiThreadInEditorBackground([old] { ts_tree_delete(old); });
    }
    d->tree = d->staleTree = nullptr;
    // Its text and lines too: megabytes given back to the system.
    releaseInEditorBackground(std::exchange(d->text, {}));
    releaseInEditorBackground(std::exchange(d->lines, {}));
}

void SwiftSyntaxTree::setTimeLimit(std::chrono::microseconds limit)
{
    d->timeLimit = limit;
}

void SwiftSyntaxTree::setText(const QByteArray &utf8, Reparse reparse)
{
    setText(IndexedText{utf8, LineIndex::startsOf(utf8)}, reparse);
}

void SwiftSyntaxTree::setText(IndexedText text, Reparse reparse)
{
    releaseInEditorBackground(std::exchange(d->text, std::move(text.utf8)));
    releaseInEditorBackground(std::exchange(d->lines, LineIndex(std::move(text.lineStarts))));
    ++d->revision;
    d->dropTrees(Private::Drop::elsewhere);
    d->unparsedEdits.clear();
    if (reparse == Reparse::now)
        d->takeTree(d->parse(nullptr));
}

bool SwiftSyntaxTree::hasTree() const
{
    return d->tree != nullptr;
}

bool SwiftSyntaxTree::isProvisional() const
{
    return d->tree && d->provisional;
}

quint64 SwiftSyntaxTree::revision() const
{
    return d->revision;
}

std::optional<QList<SwiftSyntaxTree::ByteRange>> SwiftSyntaxTree::adopt(const DetachedParse &parse)
{
    if (!parse.tree || (d->tree && !d->provisional))
        return std::nullopt;
    // Replay the edits made since the parsed text on a copy of its tree.
    auto edits = d->unparsedEdits.begin();
    while (edits != d->unparsedEdits.end() && edits->revision <= parse.revision)
        ++edits;
    if (d->revision - parse.revision != quint64(d->unparsedEdits.end() - edits))
        return std::nullopt; // the text was replaced since, or edits are missing
    qsizetype size = parse.textSize;
    for (auto edit = edits; edit != d->unparsedEdits.end(); ++edit)
        size += qsizetype(edit->input.new_end_byte) - qsizetype(edit->input.old_end_byte);
    if (size != d->text.size())
        return std::nullopt; // not a parse of this tree's text
    TSTree *tree = ts_tree_copy(parse.tree.get());
    for (auto edit = edits; edit != d->unparsedEdits.end(); ++edit)
        ts_tree_edit(tree, &edit->input);
    // The classes shown are the exact tree's that a parse gave up on, edited
    // along with the text, when the parse went on from it: then only what the
    // two trees read differently, and what the edits since change, may look
    // different. (Between trees that share no nodes the comparison misses
    // changes.)
    const bool fromShownTree = !d->tree && d->staleTree && d->staleTreeRead && !d->staleProvisional
                               && parse.incrementalParseTime && parse.startTree == d->shownTree;
    QList<ByteRange> changed;
    if (fromShownTree) {
        changed = parse.changedSinceStart;
        for (auto edit = edits; edit != d->unparsedEdits.end(); ++edit) {
            for (ByteRange &range : changed)
                range = shiftedThrough(range, edit->input);
        }
    } else {
        changed = {{0, d->text.size()}};
    }
    TSTree *adopted = tree;
    if (edits != d->unparsedEdits.end()) {
        adopted = d->parse(tree);
        if (!adopted) {
            // The edits since take longer to reparse than an edit may here:
            // the next parse starts from the exact tree edited to the text,
            // the one shown if there is one (what it finds is then what the
            // editor must repaint).
            if (!d->tree && !fromShownTree) {
                if (d->staleTree)
                    runInEditorBackground([old = d->staleTree] { ts_tree_delete(old); });
                d->staleTree = tree;
                d->staleProvisional = false;
                d->staleTreeRead = false;
            } else {
                ts_tree_delete(tree);
            }
            return std::nullopt;
        }
        if (fromShownTree)
            changed += changedRanges(tree, adopted, d->text.size());
        ts_tree_delete(tree);
    }
    // The detached parse is exact; reparsing the edits since may leave an error.
    const bool exact = edits == d->unparsedEdits.end() || !ts_node_has_error(ts_tree_root_node(adopted));
    if (exact) {
        d->takeTree(adopted, Private::Drop::elsewhere);
        return changed;
    }
    // The edits since left an error: exact up to the parsed text only.
    std::vector<Private::LoggedEdit> since(std::make_move_iterator(edits), std::make_move_iterator(d->unparsedEdits.end()));
    d->takeProvisionalTree(adopted, Private::Drop::elsewhere);
    d->unparsedEdits = std::move(since);
    return changed;
}

const QByteArray &SwiftSyntaxTree::text() const
{
    return d->text;
}

int SwiftSyntaxTree::lineCount() const
{
    return d->lines.count();
}

qsizetype SwiftSyntaxTree::lineStart(int line) const
{
    if (line < 0)
        return 0;
    if (line >= lineCount())
        return d->text.size();
    return d->lines.start(line);
}

int SwiftSyntaxTree::lineAt(qsizetype position) const
{
    return d->lines.lineAt(std::clamp<qsizetype>(position, 0, d->text.size()));
}

QList<SwiftSyntaxTree::ByteRange> SwiftSyntaxTree::edit(qsizetype start, qsizetype removedLength,
                                                        const QByteArray &inserted, Reparse reparse)
{
    start = std::clamp<qsizetype>(start, 0, d->text.size());
    removedLength = std::clamp<qsizetype>(removedLength, 0, d->text.size() - start);

    const TSInputEdit input = inputEdit(d->lines, start, removedLength, inserted);
    // In place: a copy of a large text per keystroke would cost more than the reparse.
    d->text.replace(start, removedLength, inserted);
    d->lines.edit(start, removedLength, inserted);
    ++d->revision;

    // The edited lines always: a token's class can depend on its text (the
    // query's #match? tests) without any change the parser would report.
    QList<ByteRange> ranges;
    const int firstLine = lineAt(start);
    const int lastLine = lineAt(start + inserted.size());
    ranges.append({lineStart(firstLine), lineStart(lastLine + 1)});

    TSTree *oldTree = d->tree ? d->tree : d->staleTree;
    if (oldTree)
        ts_tree_edit(oldTree, &input);
    const bool hadTree = d->tree != nullptr;
    TSTree *newTree = nullptr;
    bool wholeTextChanged = !hadTree;
    bool provisional = false;
    if (reparse != Reparse::later) {
        const auto started = std::chrono::steady_clock::now();
        newTree = d->parse(oldTree);
        // Around a syntax error, the incremental parse may recover otherwise
        // than a parse of the whole text (the Swift grammar's string and
        // comment scanner reuses nodes it would now read differently): the
        // tree must not depend on the way to the text. Changed ranges between
        // trees that share no nodes miss changes, so all of it is reported.
        provisional = newTree && ts_node_has_error(ts_tree_root_node(newTree));
        if (provisional && reparse == Reparse::now) {
            // Both parses together keep to the one time limit.
            const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
            if (TSTree *whole = d->parse(nullptr, std::max(d->timeLimit - spent, std::chrono::microseconds(1)))) {
                ts_tree_delete(newTree);
                newTree = whole;
                provisional = false;
                wholeTextChanged = true;
            }
        }
    }
    if (!newTree) {
        if (d->tree) {
            d->staleProvisional = d->provisional;
            d->staleTreeRead = true;
            d->staleTree = std::exchange(d->tree, nullptr);
        }
        d->logEdit({d->revision, input});
        return ranges;
    }
    // An error kept from before, or a new one: the tree follows the edits
    // since it was last exact.
    const auto take = [&](TSTree *parsed) {
        if (!provisional) {
            d->takeTree(parsed);
            return;
        }
        d->takeProvisionalTree(parsed);
        d->logEdit({d->revision, input});
    };
    if (wholeTextChanged) {
        // Everything was plain, or the tree was made anew: everything may change.
        take(newTree);
        return {{0, d->text.size()}};
    }

    uint32_t changedCount = 0;
    TSRange *changed = ts_tree_get_changed_ranges(d->tree, newTree, &changedCount);
    for (uint32_t i = 0; i < changedCount; ++i)
        ranges.append({qsizetype(changed[i].start_byte), qsizetype(changed[i].end_byte)});
    std::free(changed);
    take(newTree);

    for (ByteRange &range : ranges)
        range.end = std::min(range.end, d->text.size());
    sortAndMerge(ranges);
    return ranges;
}

QByteArray SwiftSyntaxTree::tokenClasses(qsizetype start, qsizetype end) const
{
    start = std::clamp<qsizetype>(start, 0, d->text.size());
    end = std::clamp<qsizetype>(end, start, d->text.size());
    return SwiftTokenClassifier::classes(d->tree, d->text, start, end);
}

QList<SwiftSyntaxTree::LineFold> SwiftSyntaxTree::folds(int firstLine, int lastLine) const
{
    return foldsOf(d->tree, d->lines, d->text.size(), firstLine, lastLine);
}

TokenClass SwiftSyntaxTree::tokenClassForCapture(QByteArrayView captureName)
{
    return SwiftTokenClassifier::classForCapture(captureName);
}

void SwiftSyntaxTree::sortAndMerge(QList<ByteRange> &ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange &a, const ByteRange &b) { return a.start < b.start; });
    QList<ByteRange> merged;
    for (const ByteRange &range : std::as_const(ranges)) {
        if (range.end <= range.start)
            continue;
        if (!merged.isEmpty() && range.start <= merged.last().end)
            merged.last().end = std::max(merged.last().end, range.end);
        else
            merged.append(range);
    }
    ranges = merged;
}

} // namespace doveraz
