/*
 * Parses a short Swift source with tree-sitter, then compiles a highlight query read from a file
 * and runs it over the tree. The parse must be free of errors, and the query must capture at least
 * a keyword, a comment and a string. Parser, tree, query and cursor are made one after another and
 * deleted in reverse order.
 */
#include "support/TestMain.h"

#include <tree_sitter/api.h>

extern "C" const TSLanguage *tree_sitter_swift(void);

class tst_TreeSitterSwift : public QObject
{
    Q_OBJECT

private slots:
    void parsesSwiftAndCompilesHighlights();
};

void tst_TreeSitterSwift::parsesSwiftAndCompilesHighlights()
{
    const QByteArray source = "import Foundation\n"
                              "struct Greeter {\n"
                              "    let name: String\n"
                              "    func hello() -> String { return \"Hello, \\(name)\" } // greet\n"
                              "}\n";
    TSParser *parser = ts_parser_new();
    // Setting the language fails when the grammar's ABI version does not suit the library, so the
    // check comes before the parse.
    QVERIFY(ts_parser_set_language(parser, tree_sitter_swift()));
    TSTree *tree = ts_parser_parse_string(parser, nullptr, source.constData(), uint32_t(source.size()));
    QVERIFY(tree);
    const TSNode root = ts_tree_root_node(tree);
    // Tree-sitter also returns a tree for broken source, with error nodes in it, so a non-null
    // tree alone proves nothing.
    QVERIFY(!ts_node_has_error(root));
    QCOMPARE(QByteArray(ts_node_type(root)), QByteArray("source_file"));

    QFile file(QStringLiteral(DOVERAZ_SWIFT_HIGHLIGHTS));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray queryText = file.readAll();
    uint32_t errorOffset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery *query = ts_query_new(tree_sitter_swift(), queryText.constData(), uint32_t(queryText.size()),
                                  &errorOffset, &error);
    // On failure the query is null, and errorOffset is a byte offset into the query text.
    QVERIFY2(query, qPrintable(QStringLiteral("query error %1 at %2").arg(int(error)).arg(errorOffset)));

    // The keyword "struct" and the comment are captured.
    TSQueryCursor *cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, query, root);
    // A set, since one capture name comes up for many nodes.
    QSet<QByteArray> captured;
    TSQueryMatch match;
    uint32_t captureIndex = 0;
    while (ts_query_cursor_next_capture(cursor, &match, &captureIndex)) {
        const TSQueryCapture capture = match.captures[captureIndex];
        uint32_t length = 0;
        const char *name = ts_query_capture_name_for_id(query, capture.index, &length);
        captured.insert(QByteArray(name, int(length)));
    }
    QVERIFY(captured.contains("keyword") || captured.contains("keyword.type"));
    QVERIFY(captured.contains("comment"));
    QVERIFY(captured.contains("string"));

    ts_query_cursor_delete(cursor);
    ts_query_delete(query);
    ts_tree_delete(tree);
    ts_parser_delete(parser);
}

DOVERAZ_TEST_MAIN(tst_TreeSitterSwift)
#include "tst_TreeSitterSwift.moc"
