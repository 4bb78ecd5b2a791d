#pragma once

// Parses Swift with the project's own tree-sitter grammar, the one the editor
// highlights with: what a generated source must get through without error.

#include <QByteArray>
#include <QString>

#include <tree_sitter/api.h>

extern "C" const TSLanguage *tree_sitter_swift(void);

namespace doveraz::test {

namespace detail {

// The first error or missing node below node, depth first; null when none.
inline bool firstError(TSNode node, TSNode *found)
{
    if (ts_node_is_missing(node) || QByteArray(ts_node_type(node)) == "ERROR") {
        *found = node;
        return true;
    }
    if (!ts_node_has_error(node))
        return false;
    for (uint32_t i = 0; i < ts_node_child_count(node); ++i) {
        if (firstError(ts_node_child(node, i), found))
            return true;
    }
    return false;
}

} // namespace detail

// Empty when the source parses without an error node; else where the first
// one is ("line 3, column 8: ERROR") and the line it is on.
inline QString swiftSyntaxError(const QByteArray &source)
{
    TSParser *parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_swift());
    TSTree *tree = ts_parser_parse_string(parser, nullptr, source.constData(), uint32_t(source.size()));
    QString problem;
    if (!tree) {
        problem = QStringLiteral("no tree");
    } else {
        TSNode error;
        if (detail::firstError(ts_tree_root_node(tree), &error)) {
            const TSPoint at = ts_node_start_point(error);
            const QByteArray line = source.split('\n').value(qsizetype(at.row));
            problem = QStringLiteral("line %1, column %2: %3 in \"%4\"")
                          .arg(at.row + 1)
                          .arg(at.column + 1)
                          .arg(ts_node_is_missing(error) ? QStringLiteral("missing ") + QString::fromUtf8(ts_node_type(error))
                                                         : QStringLiteral("ERROR"),
                               QString::fromUtf8(line).trimmed());
        }
        ts_tree_delete(tree);
    }
    ts_parser_delete(parser);
    return problem;
}

} // namespace doveraz::test
