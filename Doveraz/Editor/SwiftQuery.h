#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QStringList>

#include <tree_sitter/api.h>

#include <optional>
#include <vector>

namespace doveraz {

// One of the Swift grammar's queries, compiled, with the text predicates of
// its patterns: tree-sitter 0.20 only parses predicates, deciding them is
// the caller's work. Each is compiled once per process and read from any
// thread. Compiling the highlight query takes a fifth of a second, so the
// editor has them compiled on a worker ahead of need (compileAhead); a thread
// that asks for one meanwhile waits for that compile instead of starting its
// own.
class SwiftQuery
{
public:
    static const SwiftQuery &highlights();
    static const SwiftQuery &folds();
    // Starts compiling both in the editor's background, once per process;
    // nothing without an application object.
    static void compileAhead();
    // Both compiled, on this thread unless another is compiling them.
    static void compileNow();

    ~SwiftQuery();
    SwiftQuery(const SwiftQuery &) = delete;
    SwiftQuery &operator=(const SwiftQuery &) = delete;

    int captureCount() const;
    QByteArrayView captureName(uint32_t id) const;

    // Whether the match's text, in text, passes its pattern's predicates. A
    // predicate that cannot be decided fails: colour nothing rather than the
    // wrong thing.
    bool holds(const TSQueryMatch &match, const QByteArray &text) const;

    // Calls visit with every match that touches [start, end), one top-level
    // node of the tree at a time. tree-sitter's query cursor looks at every
    // earlier sibling of each node it enters, which over the thousands of
    // top-level declarations of a large file costs milliseconds for a screen
    // of lines. No pattern of the queries is rooted at the root itself (it is
    // the file, or an error around it), so the matches are the same.
    template <typename Visit>
    void forEachMatch(const TSTree *tree, uint32_t start, uint32_t end, Visit visit) const;

private:
    struct Predicate
    {
        enum class Kind { match, equal, anyOf, unknown };
        Kind kind = Kind::unknown;
        bool negated = false;
        uint32_t captureId = 0;
        QRegularExpression regex;             // match
        std::optional<uint32_t> otherCapture; // equal, against another capture
        QStringList values;                   // equal (one literal), anyOf
    };

    explicit SwiftQuery(const char *source);
    void readPredicates();

    TSQuery *m_query = nullptr;
    std::vector<std::vector<Predicate>> m_predicates; // per pattern
};

template <typename Visit>
void SwiftQuery::forEachMatch(const TSTree *tree, uint32_t start, uint32_t end, Visit visit) const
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
            ts_query_cursor_exec(matches, m_query, node);
            TSQueryMatch match;
            while (ts_query_cursor_next_match(matches, &match))
                visit(match);
        } while (ts_tree_cursor_goto_next_sibling(&topLevel));
    }
    ts_tree_cursor_delete(&topLevel);
    ts_query_cursor_delete(matches);
}

} // namespace doveraz
