#include "Doveraz/Editor/SwiftSyntaxTree.h"

#include "Doveraz/Editor/SwiftQueries.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <tree_sitter/api.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

extern "C" const TSLanguage *tree_sitter_swift(void);

namespace doveraz {

namespace {

// A text predicate of a query pattern. tree-sitter 0.20 only parses
// predicates; evaluating them is the caller's work.
struct Predicate
{
    enum class Kind { match, equal, anyOf, unknown };
    Kind kind = Kind::unknown;
    bool negated = false;
    uint32_t captureId = 0;
    QRegularExpression regex;          // match
    std::optional<uint32_t> otherCapture; // equal, against another capture
    QStringList values;                // equal (one literal), anyOf
};

struct CompiledQuery
{
    TSQuery *query = nullptr;
    std::vector<std::vector<Predicate>> predicates; // per pattern
    std::vector<TokenClass> captureClasses;          // per capture id
};

CompiledQuery compile(const char *source)
{
    CompiledQuery compiled;
    uint32_t errorOffset = 0;
    TSQueryError error = TSQueryErrorNone;
    compiled.query = ts_query_new(tree_sitter_swift(), source, uint32_t(std::strlen(source)), &errorOffset, &error);
    if (!compiled.query)
        throw std::runtime_error("the Swift query does not compile at byte " + std::to_string(errorOffset));

    for (uint32_t id = 0; id < ts_query_capture_count(compiled.query); ++id) {
        uint32_t length = 0;
        const char *name = ts_query_capture_name_for_id(compiled.query, id, &length);
        compiled.captureClasses.push_back(SwiftSyntaxTree::tokenClassForCapture(QByteArrayView(name, length)));
    }

    const auto stringValue = [&](uint32_t id) {
        uint32_t length = 0;
        const char *value = ts_query_string_value_for_id(compiled.query, id, &length);
        return QString::fromUtf8(value, qsizetype(length));
    };
    for (uint32_t pattern = 0; pattern < ts_query_pattern_count(compiled.query); ++pattern) {
        std::vector<Predicate> predicates;
        uint32_t stepCount = 0;
        const TSQueryPredicateStep *steps = ts_query_predicates_for_pattern(compiled.query, pattern, &stepCount);
        uint32_t i = 0;
        while (i < stepCount) {
            uint32_t end = i;
            while (end < stepCount && steps[end].type != TSQueryPredicateStepTypeDone)
                ++end;
            // steps[i] is the name, steps[i+1 .. end) the arguments.
            if (end > i && steps[i].type == TSQueryPredicateStepTypeString) {
                QString name = stringValue(steps[i].value_id);
                Predicate predicate;
                if (name.startsWith(QLatin1String("not-"))) {
                    predicate.negated = true;
                    name = name.mid(4);
                }
                const bool firstIsCapture = end > i + 1 && steps[i + 1].type == TSQueryPredicateStepTypeCapture;
                if (firstIsCapture)
                    predicate.captureId = steps[i + 1].value_id;
                if (name.endsWith(u'!')) {
                    // A directive (#set! and the like) decides nothing about matching.
                    i = end + 1;
                    continue;
                }
                if (firstIsCapture && name == QLatin1String("match?") && end == i + 3
                    && steps[i + 2].type == TSQueryPredicateStepTypeString) {
                    predicate.kind = Predicate::Kind::match;
                    predicate.regex = QRegularExpression(stringValue(steps[i + 2].value_id));
                    if (!predicate.regex.isValid())
                        predicate.kind = Predicate::Kind::unknown;
                } else if (firstIsCapture && name == QLatin1String("eq?") && end == i + 3) {
                    predicate.kind = Predicate::Kind::equal;
                    if (steps[i + 2].type == TSQueryPredicateStepTypeCapture)
                        predicate.otherCapture = steps[i + 2].value_id;
                    else
                        predicate.values.append(stringValue(steps[i + 2].value_id));
                } else if (firstIsCapture && name == QLatin1String("any-of?")) {
                    predicate.kind = Predicate::Kind::anyOf;
                    for (uint32_t k = i + 2; k < end; ++k)
                        predicate.values.append(stringValue(steps[k].value_id));
                }
                predicates.push_back(std::move(predicate));
            }
            i = end + 1;
        }
        compiled.predicates.push_back(std::move(predicates));
    }
    return compiled;
}

// Compiled once per process: compiling the highlight query costs milliseconds.
const CompiledQuery &highlightQuery()
{
    static const CompiledQuery query = compile(swiftQueries::highlights);
    return query;
}

const CompiledQuery &foldQuery()
{
    static const CompiledQuery query = compile(swiftQueries::folds);
    return query;
}

// Calls visit with every match of query that touches [start, end), one
// top-level node of the tree at a time. tree-sitter's query cursor looks at
// every earlier sibling of each node it enters, which over the thousands of
// top-level declarations of a large file costs milliseconds for a screen of
// lines. No pattern of the queries is rooted at the root itself (it is the
// file, or an error around it), so the matches are the same.
template <typename Visit>
void forEachMatch(const CompiledQuery &query, const TSTree *tree, uint32_t start, uint32_t end, Visit visit)
{
    if (start >= end)
        return;
    TSQueryCursor *matches = ts_query_cursor_new();
    ts_query_cursor_set_byte_range(matches, start, end);
    TSTreeCursor topLevel = ts_tree_cursor_new(ts_tree_root_node(tree));
    if (ts_tree_cursor_goto_first_child_for_byte(&topLevel, start) >= 0) {
        do {
            const TSNode node = ts_tree_cursor_current_node(&topLevel);
            if (ts_node_start_byte(node) >= end)
                break;
            ts_query_cursor_exec(matches, query.query, node);
            TSQueryMatch match;
            while (ts_query_cursor_next_match(matches, &match))
                visit(match);
        } while (ts_tree_cursor_goto_next_sibling(&topLevel));
    }
    ts_tree_cursor_delete(&topLevel);
    ts_query_cursor_delete(matches);
}

TSPoint pointAt(const std::vector<qsizetype> &lineStarts, qsizetype position)
{
    const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), position);
    const auto row = qsizetype(after - lineStarts.begin()) - 1;
    return {uint32_t(row), uint32_t(position - lineStarts[size_t(row)])};
}

std::vector<qsizetype> indexLines(const QByteArray &text)
{
    std::vector<qsizetype> lineStarts{0};
    const char *data = text.constData();
    const char *end = data + text.size();
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p))));)
        lineStarts.push_back(qsizetype(++p - data));
    return lineStarts;
}

// Brings the line starts of a text up to date with an edit of it, in place:
// the entries inside the removed text go, those of the inserted text come in,
// and the rest after it move by the change in length.
void updateLineStarts(std::vector<qsizetype> &lineStarts, qsizetype start, qsizetype removedLength,
                      const QByteArray &inserted)
{
    const auto first = std::upper_bound(lineStarts.begin(), lineStarts.end(), start);
    const auto last = std::upper_bound(first, lineStarts.end(), start + removedLength);
    std::vector<qsizetype> added;
    for (qsizetype at = inserted.indexOf('\n'); at >= 0; at = inserted.indexOf('\n', at + 1))
        added.push_back(start + at + 1);
    const qsizetype delta = inserted.size() - removedLength;
    auto after = lineStarts.erase(first, last);
    after = lineStarts.insert(after, added.begin(), added.end()) + qsizetype(added.size());
    for (; after != lineStarts.end(); ++after)
        *after += delta;
}

TSInputEdit inputEdit(const std::vector<qsizetype> &lineStarts, qsizetype start, qsizetype removedLength,
                      const QByteArray &inserted)
{
    const TSPoint startPoint = pointAt(lineStarts, start);
    const TSPoint oldEndPoint = pointAt(lineStarts, start + removedLength);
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

// Ends parses that run past their time. tree-sitter 0.20's own time limit
// adds the limit's microseconds to the clock's nanoseconds without carrying
// into the seconds, so a limit under a second ends at the next full second
// instead: the parser's cancellation flag, set from this one thread at the
// deadline, is exact.
//
// The limit counts the time the parsing thread has worked, so that a loaded
// machine does not make a text that parses give up (the file would stay
// plain); a parse also gives up once four times its limit has passed.
class ParseDeadlines
{
public:
    static constexpr int wallTimeFactor = 4;

    static ParseDeadlines &instance()
    {
        static ParseDeadlines deadlines;
        return deadlines;
    }

    ~ParseDeadlines()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Called on the thread that parses.
    quint64 arm(std::chrono::microseconds limit, std::atomic<std::size_t> *flag)
    {
        const auto now = std::chrono::steady_clock::now();
        Armed armed{now + limit, now + wallTimeFactor * limit, {}, false, limit, {}, flag};
        armed.hasThreadClock = pthread_getcpuclockid(pthread_self(), &armed.threadClock) == 0;
        armed.workedBefore = worked(armed);
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        const quint64 id = ++m_lastId;
        m_armed.emplace(id, armed);
        m_wake.notify_all();
        return id;
    }

    void disarm(quint64 id)
    {
        const std::lock_guard lock(m_mutex);
        m_armed.erase(id);
    }

private:
    struct Armed
    {
        std::chrono::steady_clock::time_point checkAt; // when the work done is looked at next
        std::chrono::steady_clock::time_point wallDeadline;
        clockid_t threadClock;
        bool hasThreadClock;
        std::chrono::nanoseconds limit;
        std::chrono::nanoseconds workedBefore; // by the thread before the parse
        std::atomic<std::size_t> *flag;
    };

    // The time the parsing thread has worked; without its clock, the time passed.
    static std::chrono::nanoseconds worked(const Armed &armed)
    {
        timespec spent{};
        if (armed.hasThreadClock && clock_gettime(armed.threadClock, &spent) == 0)
            return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
        return std::chrono::steady_clock::now().time_since_epoch();
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_armed.empty()) {
                m_wake.wait(lock);
                continue;
            }
            auto first = m_armed.begin();
            for (auto it = m_armed.begin(); it != m_armed.end(); ++it) {
                if (it->second.checkAt < first->second.checkAt)
                    first = it;
            }
            Armed &armed = first->second;
            const auto now = std::chrono::steady_clock::now();
            if (now >= armed.checkAt) {
                // The entry is there, so its thread is still parsing (or
                // waiting for this lock to disarm): its clock is valid.
                const std::chrono::nanoseconds left = armed.limit - (worked(armed) - armed.workedBefore);
                if (left <= std::chrono::nanoseconds::zero() || now >= armed.wallDeadline) {
                    armed.flag->store(1);
                    m_armed.erase(first);
                } else {
                    armed.checkAt = std::min(armed.wallDeadline, now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
                }
            } else {
                // A copy: the parse may end and take its entry away while this
                // thread waits, and the wait reads the time again on waking.
                const std::chrono::steady_clock::time_point checkAt = armed.checkAt;
                m_wake.wait_until(lock, checkAt);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<quint64, Armed> m_armed;
    quint64 m_lastId = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

// One parse of the text within the time limit, the parser's cancellation
// flag being flag. A parse that gives up returns no tree and must be reset,
// or the parser's next call would resume it.
TSTree *parseWithin(TSParser *parser, const TSTree *oldTree, const QByteArray &text,
                    std::chrono::microseconds timeLimit, std::atomic<std::size_t> *flag)
{
    // tree-sitter reads the flag as a plain size_t; an atomic of it has the same layout.
    static_assert(sizeof(std::atomic<std::size_t>) == sizeof(std::size_t));
    ts_parser_set_cancellation_flag(parser, reinterpret_cast<const std::size_t *>(flag));
    ParseDeadlines &deadlines = ParseDeadlines::instance();
    const quint64 armed = deadlines.arm(timeLimit, flag);
    TSTree *tree = ts_parser_parse_string(parser, oldTree, text.constData(), uint32_t(text.size()));
    deadlines.disarm(armed);
    if (!tree)
        ts_parser_reset(parser);
    return tree;
}

// The thread's CPU time so far.
std::chrono::microseconds threadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(now.tv_sec)
                                                                 + std::chrono::nanoseconds(now.tv_nsec));
}

// How long the reparse after an edit of one byte in the middle of the text
// takes, on a copy of its tree: the cost of a keystroke's reparse, which in
// some large texts is close to a whole parse's. limit when it gives up.
std::chrono::microseconds timeKeystrokeReparse(TSParser *parser, const TSTree *tree, const QByteArray &text,
                                               std::chrono::microseconds limit)
{
    if (text.isEmpty())
        return {};
    const auto middle = uint32_t(text.size() / 2);
    const char *data = text.constData();
    // The byte is replaced by itself, so the text stays the tree's.
    const char *lineStart = data + middle;
    while (lineStart > data && lineStart[-1] != '\n')
        --lineStart;
    const TSPoint at{uint32_t(std::count(data, lineStart, '\n')), uint32_t(data + middle - lineStart)};
    const TSPoint after = data[middle] == '\n' ? TSPoint{at.row + 1, 0} : TSPoint{at.row, at.column + 1};
    const TSInputEdit edit{middle, middle + 1, middle + 1, at, after, after};
    TSTree *edited = ts_tree_copy(tree);
    ts_tree_edit(edited, &edit);
    std::atomic<std::size_t> giveUp = 0;
    const std::chrono::microseconds before = threadTime();
    TSTree *reparsed = parseWithin(parser, edited, text, limit, &giveUp);
    const std::chrono::microseconds spent = threadTime() - before;
    ts_tree_delete(edited);
    if (!reparsed)
        return limit;
    ts_tree_delete(reparsed);
    return std::min(spent, limit);
}

constexpr std::size_t maxUnparsedEdits = 4096;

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

// A byte of a Swift name: a letter, a digit, the underscore, or a byte of a
// character beyond ASCII.
bool isNameByte(char byte)
{
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// The grammar declares no word token, so where a keyword may come and a name
// may not, tree-sitter reads the keyword out of a longer word ("let" in
// "letters"); and recovering from an error, it can skip the start of a word
// and read the rest as a name ("fore" in "before"). Such a piece is no
// keyword, name, number or value.
bool isPieceOfLongerWord(const QByteArray &text, uint32_t start, uint32_t end)
{
    if (start >= end || end > uint32_t(text.size()))
        return false;
    const bool joinsBefore = start > 0 && isNameByte(text[start - 1]) && isNameByte(text[start]);
    const bool joinsAfter = end < uint32_t(text.size()) && isNameByte(text[end]) && isNameByte(text[end - 1]);
    return joinsBefore || joinsAfter;
}

// Whether a token of the class is one word of the text: the text of strings
// and comments runs on across words and escapes.
bool isWordClass(TokenClass tokenClass)
{
    return tokenClass != TokenClass::string && tokenClass != TokenClass::character
        && tokenClass != TokenClass::comment;
}

struct TreeDeleter
{
    void operator()(TSTree *tree) const { ts_tree_delete(tree); }
};

} // namespace

struct SwiftSyntaxTree::Private
{
    TSParser *parser = nullptr;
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
    std::vector<qsizetype> lineStarts{0};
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
        return parseWithin(parser, oldTree, text, limit, &giveUp);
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
                QThreadPool::globalInstance()->start([old] { ts_tree_delete(old); });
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

    QString nodeText(TSNode node) const
    {
        const uint32_t start = ts_node_start_byte(node);
        const uint32_t end = ts_node_end_byte(node);
        return QString::fromUtf8(text.constData() + start, qsizetype(end - start));
    }

    bool holds(const CompiledQuery &query, const TSQueryMatch &match) const
    {
        for (const Predicate &predicate : query.predicates[match.pattern_index]) {
            if (predicate.kind == Predicate::Kind::unknown)
                return false; // cannot be decided: colour nothing rather than the wrong thing
            for (uint16_t c = 0; c < match.capture_count; ++c) {
                if (match.captures[c].index != predicate.captureId)
                    continue;
                const QString value = nodeText(match.captures[c].node);
                bool result = false;
                switch (predicate.kind) {
                case Predicate::Kind::match:
                    result = predicate.regex.match(value).hasMatch();
                    break;
                case Predicate::Kind::equal:
                    if (predicate.otherCapture) {
                        for (uint16_t o = 0; o < match.capture_count; ++o) {
                            if (match.captures[o].index == *predicate.otherCapture)
                                result = nodeText(match.captures[o].node) == value;
                        }
                    } else {
                        result = predicate.values.first() == value;
                    }
                    break;
                case Predicate::Kind::anyOf:
                    result = predicate.values.contains(value);
                    break;
                case Predicate::Kind::unknown:
                    break;
                }
                if (result == predicate.negated)
                    return false;
            }
        }
        return true;
    }
};

SwiftSyntaxTree::IndexedText SwiftSyntaxTree::indexText(const QByteArray &utf8)
{
    return {utf8, indexLines(utf8)};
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
    TSParser *parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_swift());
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
        const std::chrono::microseconds before = threadTime();
        tree = parseWithin(parser, start.tree.get(), start.text, timeLimit, cancelled);
        const std::chrono::microseconds spent = threadTime() - before;
        if (tree && ts_node_has_error(ts_tree_root_node(tree))) {
            ts_tree_delete(tree);
            tree = nullptr;
        } else if (tree) {
            parse.incrementalParseTime = spent;
            parse.changedSinceStart = changedRanges(start.tree.get(), tree, start.text.size());
        }
    }
    if (!tree && cancelled->load() == 0) {
        tree = parseWithin(parser, nullptr, start.text, timeLimit, cancelled);
        if (tree && start.keystrokeTrialLimit && !start.tree && cancelled->load() == 0)
            parse.keystrokeTrialTime = timeKeystrokeReparse(parser, tree, start.text, *start.keystrokeTrialLimit);
    }
    if (tree)
        parse.tree = std::shared_ptr<TSTree>(tree, TreeDeleter());
    ts_parser_delete(parser);
    return parse;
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
    d->parser = ts_parser_new();
    ts_parser_set_language(d->parser, tree_sitter_swift());
    highlightQuery();
    foldQuery();
    setText(QByteArray());
}

SwiftSyntaxTree::~SwiftSyntaxTree()
{
    d->dropTrees();
    ts_parser_delete(d->parser);
}

void SwiftSyntaxTree::setTimeLimit(std::chrono::microseconds limit)
{
    d->timeLimit = limit;
}

void SwiftSyntaxTree::setText(const QByteArray &utf8, Reparse reparse)
{
    setText(IndexedText{utf8, indexLines(utf8)}, reparse);
}

void SwiftSyntaxTree::setText(IndexedText text, Reparse reparse)
{
    d->text = std::move(text.utf8);
    d->lineStarts = std::move(text.lineStarts);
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
                    QThreadPool::globalInstance()->start([old = d->staleTree] { ts_tree_delete(old); });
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
    return int(d->lineStarts.size());
}

qsizetype SwiftSyntaxTree::lineStart(int line) const
{
    if (line < 0)
        return 0;
    if (line >= lineCount())
        return d->text.size();
    return d->lineStarts[size_t(line)];
}

int SwiftSyntaxTree::lineAt(qsizetype position) const
{
    return int(pointAt(d->lineStarts, std::clamp<qsizetype>(position, 0, d->text.size())).row);
}

QList<SwiftSyntaxTree::ByteRange> SwiftSyntaxTree::edit(qsizetype start, qsizetype removedLength,
                                                        const QByteArray &inserted, Reparse reparse)
{
    start = std::clamp<qsizetype>(start, 0, d->text.size());
    removedLength = std::clamp<qsizetype>(removedLength, 0, d->text.size() - start);

    const TSInputEdit input = inputEdit(d->lineStarts, start, removedLength, inserted);
    // In place: a copy or a new line index of a large text per keystroke
    // would cost more than the reparse.
    d->text.replace(start, removedLength, inserted);
    updateLineStarts(d->lineStarts, start, removedLength, inserted);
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
    QByteArray classes(end - start, char(TokenClass::plain));
    if (classes.isEmpty() || !d->tree)
        return classes;

    const CompiledQuery &query = highlightQuery();
    struct Paint
    {
        uint32_t start;
        uint32_t end;
        uint32_t pattern;
        TokenClass tokenClass;
    };
    std::vector<Paint> paints;
    forEachMatch(query, d->tree, uint32_t(start), uint32_t(end), [&](const TSQueryMatch &match) {
        if (!d->holds(query, match))
            return;
        for (uint16_t c = 0; c < match.capture_count; ++c) {
            const TokenClass tokenClass = query.captureClasses[match.captures[c].index];
            if (tokenClass == TokenClass::plain)
                continue;
            const TSNode node = match.captures[c].node;
            const uint32_t nodeStart = ts_node_start_byte(node);
            const uint32_t nodeEnd = ts_node_end_byte(node);
            if (isWordClass(tokenClass) && isPieceOfLongerWord(d->text, nodeStart, nodeEnd))
                continue;
            paints.push_back({nodeStart, nodeEnd, match.pattern_index, tokenClass});
        }
    });

    // Outer nodes first, so inner ones paint over them; for one node the later
    // pattern wins, as the query file is written (general rules first). Ties
    // keep the order the matches came in.
    std::stable_sort(paints.begin(), paints.end(), [](const Paint &a, const Paint &b) {
        const uint32_t lengthA = a.end - a.start;
        const uint32_t lengthB = b.end - b.start;
        if (lengthA != lengthB)
            return lengthA > lengthB;
        return a.pattern < b.pattern;
    });
    char *out = classes.data();
    for (const Paint &paint : paints) {
        const qsizetype from = std::max<qsizetype>(paint.start, start);
        const qsizetype to = std::min<qsizetype>(paint.end, end);
        if (from < to)
            std::memset(out + (from - start), char(paint.tokenClass), size_t(to - from));
    }
    return classes;
}

QList<SwiftSyntaxTree::LineFold> SwiftSyntaxTree::folds(int firstLine, int lastLine) const
{
    firstLine = std::max(firstLine, 0);
    lastLine = std::min(lastLine, lineCount() - 1);
    QList<LineFold> folds(std::max(lastLine - firstLine + 1, 0));
    if (folds.isEmpty() || !d->tree)
        return folds;

    // One fold per starting line: the longest of the nodes that start there.
    std::vector<std::pair<uint32_t, uint32_t>> spans; // (start row, last row)
    forEachMatch(foldQuery(), d->tree, uint32_t(lineStart(firstLine)), uint32_t(lineStart(lastLine + 1)),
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

TokenClass SwiftSyntaxTree::tokenClassForCapture(QByteArrayView captureName)
{
    const QByteArrayView name = captureName;
    const auto is = [&](const char *prefix) {
        const QByteArrayView p(prefix);
        return name == p || (name.startsWith(p) && name.size() > p.size() && name[p.size()] == '.');
    };
    if (is("keyword") || is("conditional") || is("repeat") || is("include") || is("exception"))
        return TokenClass::keyword;
    if (is("function") || is("constructor") || is("method"))
        return TokenClass::command;
    if (is("type"))
        return TokenClass::type;
    if (is("attribute"))
        return TokenClass::attribute;
    if (is("variable") || is("property") || is("parameter") || is("label"))
        return TokenClass::variable;
    if (is("constant") || is("boolean"))
        return TokenClass::value;
    if (is("number") || is("float"))
        return TokenClass::number;
    if (is("string"))
        return TokenClass::string;
    if (is("character"))
        return TokenClass::character;
    if (is("comment"))
        return TokenClass::comment;
    // Operators, punctuation and spell-check marks keep the plain text colour.
    return TokenClass::plain;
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
