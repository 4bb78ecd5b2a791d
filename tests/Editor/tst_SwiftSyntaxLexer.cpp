#include "support/TestFiles.h"
#include "support/TestMain.h"

#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Editor/SwiftSyntaxLexer.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"

#include <QPalette>

#include <memory>

using namespace doveraz;

namespace {

QByteArray styles(QsciScintilla *view, qsizetype from, qsizetype to)
{
    QByteArray styles;
    for (qsizetype i = from; i < to; ++i)
        styles += char(view->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(i)));
    return styles;
}

QByteArray freshClasses(const QByteArray &text)
{
    SwiftSyntaxTree tree;
    tree.setText(text);
    return tree.tokenClasses(0, text.size());
}

// An editor, shown, of the fixture's text repeated; none without the fixture.
std::unique_ptr<SourceCodeEditorView> openFixtureRepeated(int times)
{
    const QString fileText = QString::fromUtf8(test::fixtureBytes(QStringLiteral("fixtures/TaskStore.swift")));
    if (fileText.isEmpty())
        return nullptr;
    auto editor = std::make_unique<SourceCodeEditorView>(
        fileText.repeated(times), SourceCodeEditorView::Settings{EditorTheme::standard(QPalette()),
                                                                 QFont(QStringLiteral("monospace")), {}},
        nullptr, nullptr);
    editor->resize(800, 600);
    editor->show();
    return editor;
}

} // namespace

class tst_SwiftSyntaxLexer : public QObject
{
    Q_OBJECT

private slots:
    void syntaxErrorInALargeTextIsStyledAtOnceThenExactly();
    void aLoadedLargeTextIsPaintedWholeAsItsTreeReadsIt();
    void anEmptyTextHasNothingLeftToPaint();
};

void tst_SwiftSyntaxLexer::anEmptyTextHasNothingLeftToPaint()
{
    // An editor opened on no text (a new file, or while a large one loads)
    // is painted at once, and paints nothing more turn after turn.
    SourceCodeEditorView editor(
        QString(), {EditorTheme::standard(QPalette()), QFont(QStringLiteral("monospace")), {}}, nullptr, nullptr);
    editor.resize(400, 300);
    editor.show();
    QTRY_VERIFY(editor.lexer()->isUpToDate());

    // Typed into and emptied again, it is still nothing to paint.
    QTest::keyClicks(editor.textView(), QStringLiteral("let a = 1"));
    QTRY_VERIFY(editor.lexer()->isUpToDate());
    editor.textView()->SendScintilla(QsciScintillaBase::SCI_SELECTALL);
    QTest::keyClick(editor.textView(), Qt::Key_Delete);
    QCOMPARE(editor.textView()->length(), 0);
    QTRY_VERIFY(editor.lexer()->isUpToDate());
}

void tst_SwiftSyntaxLexer::aLoadedLargeTextIsPaintedWholeAsItsTreeReadsIt()
{
    // Loaded and parsed on workers, the rest of it painted from a worker's
    // reading of the tree: every style and every fold level as the tree has
    // them, the lines off screen too.
    const auto editor = openFixtureRepeated(30);
    QVERIFY(editor);
    QVERIFY(editor->isLoading());
    CodeTextView *view = editor->textView();
    SwiftSyntaxLexer *lexer = editor->lexer();
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading() && lexer->isUpToDate(), 30000);

    const QByteArray text = view->text().toUtf8();
    QCOMPARE(styles(view, 0, text.size()), freshClasses(text));
    const SwiftSyntaxTree &tree = lexer->tree();
    const QList<SwiftSyntaxTree::LineFold> folds = tree.folds(0, tree.lineCount() - 1);
    QCOMPARE(folds.size(), view->lines());
    int headers = 0;
    for (int line = 0; line < folds.size(); ++line) {
        int level = QsciScintillaBase::SC_FOLDLEVELBASE + folds[line].depth;
        if (folds[line].header) {
            level |= QsciScintillaBase::SC_FOLDLEVELHEADERFLAG;
            ++headers;
        }
        QCOMPARE(int(view->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, static_cast<unsigned long>(line))), level);
    }
    QVERIFY(headers > 30);
}

void tst_SwiftSyntaxLexer::syntaxErrorInALargeTextIsStyledAtOnceThenExactly()
{
    // Too large to parse whole while a key is pressed.
    const auto editor = openFixtureRepeated(20);
    QVERIFY(editor);
    CodeTextView *view = editor->textView();
    SwiftSyntaxLexer *lexer = editor->lexer();
    view->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading() && lexer->isUpToDate(), 30000);

    // A letter before "guard" in the middle of the text leaves a syntax error.
    const QByteArray text = view->text().toUtf8();
    const qsizetype guardAt = text.indexOf("guard !tags", text.size() / 2);
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(guardAt));
    QTest::keyClick(view, Qt::Key_A);
    const SwiftSyntaxTree &tree = lexer->tree();
    QVERIFY(!lexer->isUpToDate());
    // The screen is styled from the incremental tree before the event loop
    // turns, the typed line included (without a tree it would be plain) -
    // unless the machine is so loaded that the reparse ran out of its few
    // milliseconds and the worker took it over.
    if (tree.hasTree()) {
        QVERIFY(tree.isProvisional());
        const qsizetype lineStart = tree.lineStart(tree.lineAt(guardAt));
        const qsizetype lineEnd = tree.lineStart(tree.lineAt(guardAt) + 1);
        view->SendScintilla(QsciScintillaBase::SCI_COLOURISE, static_cast<unsigned long>(lineStart),
                            static_cast<long>(lineEnd));
        const QByteArray lineStyles = styles(view, lineStart, lineEnd);
        QCOMPARE(lineStyles, tree.tokenClasses(lineStart, lineEnd));
        QVERIFY(lineStyles.count(char(TokenClass::plain)) < lineStyles.size());
    }

    // Typing on while the whole text is parsed; then every style is exact.
    QTest::keyClick(view, Qt::Key_B);
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_BraceLeft);
    QTRY_VERIFY_WITH_TIMEOUT(lexer->isUpToDate(), 30000);
    const QByteArray typed = view->text().toUtf8();
    QCOMPARE(typed.mid(guardAt, 7), QByteArray("a{guard"));
    QCOMPARE(styles(view, 0, typed.size()), freshClasses(typed));

    // Mending it restyles exactly without the worker.
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Backspace);
    QVERIFY(!tree.isProvisional());
    QTRY_VERIFY_WITH_TIMEOUT(lexer->isUpToDate(), 30000);
    QCOMPARE(view->text().toUtf8(), text);
    QCOMPARE(styles(view, 0, text.size()), freshClasses(text));
}

DOVERAZ_TEST_MAIN(tst_SwiftSyntaxLexer)
#include "tst_SwiftSyntaxLexer.moc"
