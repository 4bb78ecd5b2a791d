/*
 * Exercises the code editor pane as a user and its host would: key and mouse events go in, and the
 * tests compare the shown text, the text written back through the binding, and the style of each
 * byte. Most tests build a `Pane` over a `CodeDocument`; `RecordingPane` keeps its own text and
 * logs the edits. Highlighting runs partly on a worker and in idle slices, so a test calls
 * `styleEverything` before it reads styles, and `waitUntilShown` before it touches a large text.
 * `freshClasses` gives the reference that incremental styling has to equal. Positions passed to
 * Scintilla are UTF-8 byte offsets, while `QString` counts UTF-16 units.
 */
#include "support/TempGitRepo.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Editor/CodeEditorFindPanel.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/EmptyEditorPlaceholder.h"
#include "Doveraz/Editor/LightweightCodeEditor.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Editor/SwiftSyntaxLexer.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"
#include "Doveraz/Git/GitDiffFileView.h"
#include "Doveraz/Git/GitStore.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QThreadPool>
#include <QToolButton>

#include <cctype>

using namespace doveraz;

namespace {

// Reads a test text whole from the folder named by DOVERAZ_TEST_DATA. A file that cannot be opened
// aborts the run through `qFatal`, so no test goes on with an empty text.
QString fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("DOVERAZ_TEST_DATA") + QStringLiteral("/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// A pane bound to a document, as the chat window's editor pane makes it.
struct Pane
{
    // Declared before `editor`, so it is destroyed after it: the editor's text binding holds a
    // pointer to this document. The same pointer means a `Pane` has to stay where it was built.
    CodeDocument document;
    std::unique_ptr<LightweightCodeEditor> editor;

    explicit Pane(const QString &text, const QString &fileID = QStringLiteral("file:///p/Greeter.swift"),
                  std::optional<QUrl> fileURL = QUrl(QStringLiteral("file:///p/Greeter.swift")),
                  GitStore *store = nullptr, bool isFolder = false)
    {
        // The document is filled in first because `inputs()` reads the text's version, ID and URL
        // from it, and the editor takes its first state from those inputs.
        document.text = text;
        document.rootURLString = fileID;
        document.fileURL = fileURL;
        editor = std::make_unique<LightweightCodeEditor>(inputs(store, isFolder),
                                                         LightweightCodeEditor::InitialState::standard(QPalette()));
        editor->resize(800, 600);
        editor->show();
    }

    LightweightCodeEditor::Inputs inputs(GitStore *store = nullptr, bool isFolder = false)
    {
        // A null `rootURLString` becomes no file ID at all, while a string that is not null is
        // passed on even when it is empty. The two cases lead to different views: without an ID
        // the pane shows its placeholder.
        return {LightweightCodeEditor::TextBinding::to(&document), document.versionID,
                document.rootURLString.isNull() ? std::nullopt : std::optional<QString>(document.rootURLString),
                isFolder, document.fileURL, store};
    }

    // Looked up by object name at each call, so it follows the editor the pane shows now. It is
    // null while the placeholder stands in for the editor, as with a folder.
    CodeTextView *textView() const { return editor->findChild<CodeTextView *>(QStringLiteral("sourceCodeEditor")); }
    // Needs a source editor to be shown, since it goes through `sourceEditor()` without a null
    // check; the tests with a placeholder do not call it.
    SwiftSyntaxLexer *lexer() const { return editor->sourceEditor()->lexer(); }
    QToolButton *toggle() const { return editor->findChild<QToolButton *>(QStringLiteral("diffToggleButton")); }
};

// A pane on a.swift, committed in a fresh repository, with that
// repository's store: the toggle can show its diff.
struct CommittedPane
{
    // The order of the members is also the order of their lifetimes: the pane goes first, then the
    // store it points to, then the repository on disk that the store was opened on.
    test::TempGitRepo repo;
    std::unique_ptr<GitStore> store;
    QUrl file;
    std::unique_ptr<Pane> pane;

    CommittedPane()
    {
        // The file is written and committed before the store is opened, and the pane gets the same
        // text as the commit. The working copy therefore starts without changes, and a test that
        // wants a diff has to write to the file itself.
        repo.writeFile(QStringLiteral("a.swift"), "let a = 1\n");
        repo.commitAll(QStringLiteral("first"));
        store = std::make_unique<GitStore>(repo.url());
        file = QUrl::fromLocalFile(repo.filePath(QStringLiteral("a.swift")));
        pane = std::make_unique<Pane>(QStringLiteral("let a = 1\n"), file.toString(), file, store.get());
    }
};

// The position is a byte offset into the UTF-8 text, so callers get it from `bytePosition` and not
// from `QString::indexOf`. The number returned can be compared with a `TokenClass` cast to int.
int styleAt(QsciScintilla *view, qsizetype position)
{
    return int(view->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(position)));
}

// Asks for the styles of all of the text, and waits until the lexer has
// painted them: what is not on screen is painted in slices when idle.
void styleEverything(QsciScintilla *view)
{
    // The range 0 to -1 stands for the whole document. This only asks for the styles; they may not
    // be there yet when the call returns.
    view->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
    auto *lexer = qobject_cast<SwiftSyntaxLexer *>(view->lexer());
    QVERIFY(lexer);
    // Waiting has to turn the event loop, since both the idle slices and a tree coming from the
    // worker are delivered through it. A lexer that has no tree for the text never gets up to
    // date, so this helper cannot be used for such a text.
    QTRY_VERIFY(lexer->isUpToDate());
}

// Gives one style per byte of UTF-8 text, not per character: "é" adds two entries. An index from
// `bytePosition` can thus be used directly in the result, and the result has the same layout as
// that of `freshClasses`.
QByteArray allStyles(QsciScintilla *view)
{
    QByteArray styles;
    const long length = view->length();
    for (long i = 0; i < length; ++i)
        styles += char(styleAt(view, i));
    return styles;
}

// Both strings are turned into UTF-8 before the search, so the result is a byte offset. In "é
// Hello", "Hello" is at character 2 but at byte 3. It finds the first occurrence only and gives -1
// when there is none, so a needle has to be in the text and its first match has to be the one
// meant.
qsizetype bytePosition(QsciScintilla *view, const QString &needle)
{
    return view->text().toUtf8().indexOf(needle.toUtf8());
}

void caretToEnd(QsciScintilla *view)
{
    view->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
}

// Turns the event loop until a text loaded on a worker is shown, and no
// further: what the shown text starts (the lexer's parse) is still running.
void waitUntilShown(SourceCodeEditorView *editor)
{
    // Limits a load that never ends to a failed check after a minute, instead of a test run that
    // hangs.
    QDeadlineTimer deadline(std::chrono::seconds(60));
    // Looks at `isLoading()` again after each short turn and leaves as soon as it is false. A
    // longer turn could let the parse finish too, and the tests that type during the parse would
    // no longer meet it.
    while (editor->isLoading() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QVERIFY(!editor->isLoading());
}

// About 80 KB: more than the editor takes at once, so it is loaded on a
// worker, and still quick to style whole on a loaded machine.
QString largeText()
{
    return fixture(QStringLiteral("TaskStore.swift")).repeated(24);
}

// A pane whose binding records every edit the editor writes back: what the
// workspace marks dirty and autosaves.
struct RecordingPane
{
    // The storage behind the binding: the editor reads it through the getter and changes it only
    // through the recorded edits. A difference between it and the view's text means that an edit
    // was lost or misplaced.
    QString text;
    // In the order in which the editor wrote them back. It stays empty as long as the editor
    // merely loads or replaces a text.
    QList<TextEdit> edits;
    // Stays the same while the user types; only `replace` and tests that hand over another text
    // give it a new value.
    QUuid versionID = QUuid::createUuid();
    std::unique_ptr<LightweightCodeEditor> editor;

    explicit RecordingPane(const QString &initial, EditorState state = {})
        : text(initial)
    {
        // The saved state has to be in `initialState` before the editor is built, because the
        // constructor is what restores the caret and the find panel from it.
        LightweightCodeEditor::InitialState initialState = LightweightCodeEditor::InitialState::standard(QPalette());
        initialState.editorState = std::move(state);
        editor = std::make_unique<LightweightCodeEditor>(inputs(), initialState);
        editor->resize(800, 600);
        editor->show();
    }

    LightweightCodeEditor::Inputs inputs()
    {
        // Applies the edit to `text` before logging it, so positions in later edits refer to a
        // text that already holds the earlier ones.
        const auto edit = [this](const TextEdit &edited) {
            edited.applyTo(text);
            edits.append(edited);
        };
        // Both functions capture `this`, so a `RecordingPane` must not move once it is built.
        // `editor` is the last member and is destroyed first, while the text and the log it may
        // still reach exist.
        return {{[this] { return text; }, edit}, versionID, QStringLiteral("file:///p/Large.swift"), false,
                QUrl(QStringLiteral("file:///p/Large.swift")), nullptr};
    }

    // A text replaced from outside, as the workspace or the chat does it.
    void replace(const QString &replacement)
    {
        text = replacement;
        // Without a new version the render would leave the old text in the view, since the editor
        // does not look for changes in the text itself.
        versionID = QUuid::createUuid();
        editor->render(inputs());
    }

    SourceCodeEditorView *source() const { return editor->sourceEditor(); }
    CodeTextView *textView() const { return editor->sourceEditor()->textView(); }
};

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and `_data` at its end, or
// once if there is none. There is no common setup: each test builds its own pane, and so starts
// from a new document and editor.
class tst_LightweightCodeEditor : public QObject
{
    Q_OBJECT

private slots:
    void highlightsTheSwiftFixture();
    void editRestylesOnlyWhatChanged();
    void typedEditsStyleLikeAFreshEditor();
    void largeFileIsParsedOnAWorkerWhileTypingGoesOn();
    void typingWhileALargeFileLoadsLandsOnTheWholeText_data();
    void typingWhileALargeFileLoadsLandsOnTheWholeText();
    void aNewVersionDuringTheLoadIsShownInstead_data();
    void aNewVersionDuringTheLoadIsShownInstead();
    void closingWhileLoadingLeavesNothingBehind();
    void aLoadedTextHasTheSettingsOfOneTakenAtOnce();
    void textThatParsesWithoutEndStaysPlainAndTheRestKeepsItsStyles();
    void typingStylesEachWordAsAFreshParse_data();
    void typingStylesEachWordAsAFreshParse();
    void darkAppearanceRecoloursTextButKeepsTheThemeBackground();
    void equality_data();
    void equality();
    void emptyFileIDShowsTheEditorWithoutDiff();
    void folderShowsThePlaceholderWithoutToggle();
    void noFileShowsThePlaceholder();
    void openingAnotherFileLeavesTheDiff();
    void toggleShowsItsSymbol_data();
    void toggleShowsItsSymbol();
    void typingWritesBackAndNewVersionReplacesText();
    void helloIsCompletedOnce_data();
    void helloIsCompletedOnce();
    void completionIsOneUndoStep();
    void completionAtEveryCursor();
    void findPanelFindsAndReplaces();
    void theNextFileTakesTheEditorMadeAhead_data();
    void theNextFileTakesTheEditorMadeAhead();
};

void tst_LightweightCodeEditor::highlightsTheSwiftFixture()
{
    Pane pane(fixture(QStringLiteral("Greeter.swift")));
    CodeTextView *view = pane.textView();
    QVERIFY(view);
    QVERIFY(!pane.editor->findChild<EmptyEditorPlaceholder *>());
    styleEverything(view);
    // Styles are probed at the first byte of each needle, which is enough to tell the class of the
    // token that starts there or contains it.
    QCOMPARE(styleAt(view, bytePosition(view, QStringLiteral("struct"))), int(TokenClass::keyword));
    QCOMPARE(styleAt(view, bytePosition(view, QStringLiteral("Hello, "))), int(TokenClass::string));
    QCOMPARE(styleAt(view, bytePosition(view, QStringLiteral("// Builds"))), int(TokenClass::comment));
    QCOMPARE(styleAt(view, bytePosition(view, QStringLiteral("over two lines"))), int(TokenClass::comment));
    QCOMPARE(styleAt(view, bytePosition(view, QStringLiteral("42"))), int(TokenClass::number));
    // The lexer's colours are the standard theme's.
    QCOMPARE(pane.lexer()->color(int(TokenClass::keyword)), QColor(0xAA0D91));
    QCOMPARE(pane.lexer()->color(int(TokenClass::comment)), QColor(0x6C7986));
    QCOMPARE(pane.lexer()->color(int(TokenClass::command)), QColor(0x3F6EFC));
    QCOMPARE(pane.lexer()->color(int(TokenClass::plain)), QColor(Qt::black));
    // Folding knows the struct's block.
    const int structLine = view->text().split(u'\n').indexOf(QStringLiteral("struct Greeter {"));
    // The fold level is a number with flags mixed in, so only the header bit is tested. The line
    // is found by its exact text, and its zero-based index in the split text is the line number
    // Scintilla uses.
    QVERIFY(view->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, structLine)
            & QsciScintillaBase::SC_FOLDLEVELHEADERFLAG);
    test::maybeSaveScreenshot(pane.editor.get(), QStringLiteral("editor.png"));
}

void tst_LightweightCodeEditor::editRestylesOnlyWhatChanged()
{
    // A long file, so that restyling everything would show.
    QString text;
    // `%1` stands twice in the pattern and `arg` fills both, so the number makes "note 150" unique
    // in the text. The 300 lines come to nearly 10,000 bytes.
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("let value%1 = \"text\" // note %1\n").arg(i);
    Pane pane(text);
    CodeTextView *view = pane.textView();
    styleEverything(view);
    const QByteArray before = allStyles(view);

    // Read after the first full styling, so the difference taken later counts only the bytes
    // painted because of the key press.
    const qint64 styledBefore = pane.lexer()->styledByteCount();
    // The caret goes before the "n", so the typed "x" lands inside the comment and changes no
    // token's class.
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(bytePosition(view, QStringLiteral("note 150"))));
    QTest::keyClick(view, Qt::Key_X);
    styleEverything(view);
    const qint64 restyled = pane.lexer()->styledByteCount() - styledBefore;
    QVERIFY2(restyled > 0 && restyled <= 40, qPrintable(QString::number(restyled)));
    QCOMPARE(styleAt(view, bytePosition(view, QStringLiteral("xnote 150"))), int(TokenClass::comment));
    // Nothing else moved: the styles are the old ones with one comment byte more.
    QByteArray expected = before;
    // In the new text "xnote 150" starts at the byte where "note 150" started in the old one, so
    // the new style goes in at that offset and everything after it shifts by one.
    expected.insert(before.size() > 0 ? bytePosition(view, QStringLiteral("xnote 150")) : 0, char(TokenClass::comment));
    QCOMPARE(allStyles(view), expected);
}

void tst_LightweightCodeEditor::typedEditsStyleLikeAFreshEditor()
{
    Pane pane(fixture(QStringLiteral("Greeter.swift")));
    CodeTextView *view = pane.textView();
    styleEverything(view);
    // Open a string before the struct, then type inside the block comment and delete lines.
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(bytePosition(view, QStringLiteral("struct"))));
    // The string is left open on purpose, right before "struct" on the same line: the word after
    // the caret is inside a string for now.
    QTest::keyClicks(view, QStringLiteral("let s = \""));
    // Sent as an event that carries "é" as its text, without a key of its own. The letter takes
    // two bytes, so from here on byte offsets and character offsets differ, which edits passed to
    // the syntax tree have to allow for.
    QTest::sendKeyEvent(QTest::Click, view, Qt::Key_unknown, QStringLiteral("é"), Qt::NoModifier);
    styleEverything(view);
    QCOMPARE(styleAt(view, bytePosition(view, QStringLiteral("é"))), int(TokenClass::string));
    // Closes the string and moves "struct" to a line of its own, so the styles changed by the open
    // string have to change back.
    QTest::keyClick(view, Qt::Key_QuoteDbl);
    QTest::keyClick(view, Qt::Key_Return);
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(bytePosition(view, QStringLiteral("A block"))));
    // Typed inside a block comment, this ends the comment, adds code and opens the comment again,
    // so the text behind the caret is still a comment at this point.
    QTest::keyClicks(view, QStringLiteral("*/ let x = 1 /*"));
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(view, Qt::Key_Backspace);
    styleEverything(view);

    // A second pane takes the edited text as a whole and has no history of edits, so a difference
    // between the two is something the step-by-step styling left stale.
    Pane fresh(view->text());
    styleEverything(fresh.textView());
    QCOMPARE(allStyles(view), allStyles(fresh.textView()));
    QCOMPARE(pane.document.text, view->text());
}

// The classes a fresh parse gives the view's whole text.
QByteArray freshClasses(QsciScintilla *view)
{
    // Parses the text right here with a tree of its own, apart from the view's lexer and worker.
    // The view's styles are token classes stored as numbers, so the result can be compared byte
    // for byte with `allStyles`.
    SwiftSyntaxTree tree;
    tree.setText(view->text().toUtf8());
    return tree.tokenClasses(0, tree.text().size());
}

void tst_LightweightCodeEditor::largeFileIsParsedOnAWorkerWhileTypingGoesOn()
{
    const QString text = fixture(QStringLiteral("TaskStore.swift")).repeated(20);
    Pane pane(text);
    CodeTextView *view = pane.textView();
    // A text of this size first has to be loaded before it can be parsed. The wait ends with the
    // load, which leaves the parse running for the checks that follow.
    waitUntilShown(pane.editor->sourceEditor());
    // Too large to parse while the window waits: the worker has it, and the
    // text is plain until its tree arrives.
    QVERIFY(!pane.lexer()->tree().hasTree());
    // Checked before any key is sent: had the parse already ended, the typing below would be
    // ordinary typing and the test would show nothing about edits made meanwhile.
    QVERIFY(pane.lexer()->isParsing());
    // Typed before the tree arrives: a string opened and closed at the top,
    // and a line removed further down.
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    QTest::keyClicks(view, QStringLiteral("let s = \"open"));
    QTest::keyClick(view, Qt::Key_QuoteDbl);
    QTest::keyClick(view, Qt::Key_Return);
    // Line numbers start at 0, so this is the 201st line of the text with the line just typed.
    // Deleting it shifts everything below in the other direction from the insertion at the top.
    view->SendScintilla(QsciScintillaBase::SCI_GOTOLINE, 200UL);
    view->SendScintilla(QsciScintillaBase::SCI_LINEDELETE);
    styleEverything(view);
    // The parse began before these edits, so its tree describes an older text. The styles agree
    // with a fresh parse only if the edits made since then were brought into it.
    QCOMPARE(allStyles(view), freshClasses(view));
    QCOMPARE(pane.document.text, view->text());
}

void tst_LightweightCodeEditor::typingWhileALargeFileLoadsLandsOnTheWholeText_data()
{
    QTest::addColumn<qsizetype>("caret"); // -1: no caret saved, the text starts at it
    QTest::addColumn<QString>("typed");
    // The expected text here is "abc" followed by the whole original; in the next row "let x" goes
    // between the first 120 characters and the rest.
    QTest::newRow("no saved caret") << qsizetype(-1) << QStringLiteral("abc");
    QTest::newRow("saved caret") << qsizetype(120) << QStringLiteral("let x");
}

void tst_LightweightCodeEditor::typingWhileALargeFileLoadsLandsOnTheWholeText()
{
    QFETCH(qsizetype, caret);
    QFETCH(QString, typed);
    const QString original = largeText();
    EditorState state;
    if (caret >= 0)
        state.cursorPositions = QList<qsizetype>{caret};
    RecordingPane pane(original, state);
    SourceCodeEditorView *source = pane.source();
    CodeTextView *view = pane.textView();
    // Holds right after construction, because no event has been processed that could bring the
    // worker's result.
    QVERIFY(source->isLoading());
    // Read-only as long as the view is empty: a key that went straight in would be written back as
    // an edit of an empty text and not of the file.
    QVERIFY(view->isReadOnly());
    QCOMPARE(source->text(), original); // the whole text, though not yet shown

    // Keys pressed now are kept and put in after the load. Until then they show up neither in the
    // view nor in the edits.
    QTest::keyClicks(view, typed);
    QCOMPARE(view->text(), QString());
    QVERIFY(pane.edits.isEmpty()); // nothing to mark dirty, nothing to autosave
    waitUntilShown(source);

    // Turns the -1 for "no saved caret" into 0, the start of the text.
    const qsizetype at = std::max<qsizetype>(caret, 0);
    const QString expected = original.left(at) + typed + original.mid(at);
    QVERIFY(!view->isReadOnly());
    QCOMPARE(view->text(), expected);
    QCOMPARE(pane.text, expected);
    // Each edit written back was one typed character, landing on the whole
    // loaded file.
    QCOMPARE(pane.edits.size(), typed.size());
    // With the caret at 120 and "let x" typed, the edits are "l" at 120, "e" at 121 and so on up
    // to "x" at 124, each replacing nothing. One edit for the whole file, or keys out of order,
    // would fail here.
    for (qsizetype i = 0; i < pane.edits.size(); ++i)
        QCOMPARE(pane.edits[i], (TextEdit{at + i, 0, typed.mid(i, 1)}));
    QVERIFY(!source->findChild<QLabel *>(QStringLiteral("editorLoadingLabel"))->isVisible());
    // Taking the file is no step to undo: undoing everything typed gives it back.
    while (view->isUndoAvailable())
        view->undo();
    QCOMPARE(view->text(), original);
    styleEverything(view);
    QCOMPARE(allStyles(view), freshClasses(view));
    test::maybeSaveScreenshot(pane.editor.get(), QStringLiteral("editor-loaded-large.png"));
}

void tst_LightweightCodeEditor::aNewVersionDuringTheLoadIsShownInstead_data()
{
    QTest::addColumn<QString>("replacement");
    // Large enough to be loaded on a worker itself, so a second load begins while the first is
    // still under way. In the other row the new text is small and goes into the view directly.
    QTest::newRow("another large text") << fixture(QStringLiteral("TaskStore.swift")).repeated(30);
    QTest::newRow("a small text") << fixture(QStringLiteral("Greeter.swift"));
}

void tst_LightweightCodeEditor::aNewVersionDuringTheLoadIsShownInstead()
{
    QFETCH(QString, replacement);
    RecordingPane pane(largeText());
    CodeTextView *view = pane.textView();
    QVERIFY(pane.source()->isLoading());
    // No events are processed between construction and this call, so the first load cannot have
    // been delivered yet.
    pane.replace(replacement);
    // The editor already answers with the new text, even if that is still loading and the view
    // does not show it.
    QCOMPARE(pane.source()->text(), replacement);
    waitUntilShown(pane.source());
    QCOMPARE(view->text(), replacement);
    // The dropped load ends without coming back.
    QThreadPool::globalInstance()->waitForDone();
    // With the workers done, this delivers whatever they posted to the main thread. A result of
    // the dropped load that was still accepted would replace the text now, before the last checks.
    QCoreApplication::processEvents();
    QCOMPARE(view->text(), replacement);
    // Neither the dropped load nor the one shown counts as an edit, so replacing a text from
    // outside does not make it dirty.
    QVERIFY(pane.edits.isEmpty());
}

void tst_LightweightCodeEditor::closingWhileLoadingLeavesNothingBehind()
{
    auto pane = std::make_unique<RecordingPane>(largeText());
    QVERIFY(pane->source()->isLoading());
    // Leaves keys waiting for the load, so closing has to drop these as well as the load.
    QTest::keyClicks(pane->textView(), QStringLiteral("abc"));
    pane.reset();
    // The worker ends on its own and frees what it built (the address sanitizer
    // build reports anything left).
    QThreadPool::globalInstance()->waitForDone();
    // Runs anything the worker posted for the editor that is now gone; it must not reach the
    // destroyed widgets.
    QCoreApplication::processEvents();
}

void tst_LightweightCodeEditor::aLoadedTextHasTheSettingsOfOneTakenAtOnce()
{
    // What Scintilla keeps with the document, and the styles that taking the
    // lexer off and on again resets.
    const auto settings = [](QsciScintilla *view) {
        // The answers are collected in the order of the messages, so a failed comparison gives an
        // index that leads back to the setting. A setting made in only one of the two ways of
        // taking a text belongs in this list.
        QList<long> values;
        for (const auto &[message, argument] : std::initializer_list<std::pair<unsigned int, unsigned long>>{
                 {QsciScintillaBase::SCI_GETCODEPAGE, 0},
                 {QsciScintillaBase::SCI_GETTABWIDTH, 0},
                 {QsciScintillaBase::SCI_GETINDENT, 0},
                 {QsciScintillaBase::SCI_GETUSETABS, 0},
                 {QsciScintillaBase::SCI_GETEOLMODE, 0},
                 {QsciScintillaBase::SCI_GETREADONLY, 0},
                 {QsciScintillaBase::SCI_GETUNDOCOLLECTION, 0},
                 {QsciScintillaBase::SCI_GETLEXER, 0},
                 {QsciScintillaBase::SCI_GETMARGINWIDTHN, 2},
                 {QsciScintillaBase::SCI_STYLEGETBACK, QsciScintillaBase::STYLE_LINENUMBER},
                 {QsciScintillaBase::SCI_STYLEGETFORE, QsciScintillaBase::STYLE_LINENUMBER},
                 {QsciScintillaBase::SCI_STYLEGETFORE, int(TokenClass::keyword)},
                 {QsciScintillaBase::SCI_STYLEGETBACK, int(TokenClass::plain)},
             })
            values.append(view->SendScintilla(message, argument));
        return values;
    };
    Pane small(fixture(QStringLiteral("Greeter.swift")));
    RecordingPane large(largeText());
    // The comparison has to wait for the load: until then the view is read-only, and that alone
    // would make the settings differ.
    waitUntilShown(large.source());
    QCOMPARE(settings(large.textView()), settings(small.textView()));
    // Undo starts with the loaded text: nothing to undo yet.
    QVERIFY(!large.textView()->isUndoAvailable());
}

void tst_LightweightCodeEditor::textThatParsesWithoutEndStaysPlainAndTheRestKeepsItsStyles()
{
    // This line makes tree-sitter 0.20.7 parse forever once its last letter is typed.
    Pane pane(QStringLiteral("let a = 1\n{var``:n{k."));
    CodeTextView *view = pane.textView();
    styleEverything(view);
    // "let a = 1" and its line break are 10 bytes. They are kept as painted from the last good
    // tree, to compare after the parse has failed.
    const QByteArray firstLine = allStyles(view).left(10);
    QCOMPARE(firstLine.left(3), QByteArray(3, char(TokenClass::keyword)));

    caretToEnd(view);
    QTest::keyClick(view, Qt::Key_S);
    QCOMPARE(view->text(), QStringLiteral("let a = 1\n{var``:n{k.s"));
    // The parse has to be given up at some point for this to become true. It gets 30 seconds, more
    // than the default wait, since that takes longer than a normal parse.
    QTRY_VERIFY_WITH_TIMEOUT(!pane.lexer()->isParsing(), 30000);
    QVERIFY(!pane.lexer()->tree().hasTree());
    view->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
    // `styleEverything` would fail here, as it waits for a lexer that is up to date, and without a
    // tree it is not. The second line, with the "s" typed, has 12 bytes: all of them turn plain,
    // while the 10 bytes before them keep what they had.
    QTRY_VERIFY(!pane.lexer()->isUpToDate() && allStyles(view).mid(10) == QByteArray(12, char(TokenClass::plain)));
    QCOMPARE(allStyles(view).left(10), firstLine);
    QCOMPARE(pane.document.text, view->text());

    // The next edit parses again.
    QTest::keyClick(view, Qt::Key_Backspace);
    // The backspace brings back the text that parsed at the start. Waiting for the lexer works
    // again now, which shows that giving up once does not switch highlighting off.
    styleEverything(view);
    QCOMPARE(allStyles(view), freshClasses(view));
}

// The words of the view's text whose bytes are not all of one style, each
// with its styles: a word is one token, or a piece of none.
QStringList wordsOfSeveralStyles(QsciScintilla *view)
{
    const QByteArray text = view->text().toUtf8();
    const QByteArray styles = allStyles(view);
    // Bytes from 0x80 up count as part of a word, so a letter of several bytes is not cut in two.
    // The casts keep such bytes from reaching `std::isalnum` as negative values, for which it is
    // undefined.
    const auto isNameByte = [](char c) { return uchar(c) >= 0x80 || std::isalnum(uchar(c)) || c == '_'; };
    QStringList mixed;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = start;
        while (end < text.size() && isNameByte(text[end]))
            ++end;
        const QByteArray wordStyles = styles.mid(start, end - start);
        // Compares the number of bytes that have the first byte's style with the length of the
        // word. If "letters" had its first three bytes as a keyword and the rest plain, that would
        // be 3 against 7, and the word is reported.
        if (!wordStyles.isEmpty() && wordStyles.count(wordStyles.front()) != wordStyles.size()) {
            QString shown;
            for (const char style : wordStyles)
                shown += QString::number(int(style));
            mixed.append(QString::fromUtf8(text.mid(start, end - start)) + u' ' + shown);
        }
        // When `start` is not at a word, `end` has not moved and the step is one byte. Without the
        // `start + 1` the loop would stay on the first space for good.
        start = std::max(end, start + 1);
    }
    return mixed;
}

void tst_LightweightCodeEditor::typingStylesEachWordAsAFreshParse_data()
{
    // The caret goes after the first `after` (the end when empty); in typed,
    // '\b' is a backspace, and what follows '\v' is pasted.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("typed");
    const QString readme = QStringLiteral("# hello\n\nPrints a greeting. Build and run it with `./build.sh`.\n");
    QTest::newRow("a sentence after a README") << readme << QString() << QStringLiteral("Typed just before quitting.");
    // "let" is a keyword until more letters follow. After "ters." the word is "letters", and its
    // first three bytes have to lose the keyword style although they were not edited.
    QTest::newRow("letters after let") << QStringLiteral("The default value is cased; switch to let")
                                       << QString() << QStringLiteral("ters.");
    // The backspace takes the "e" off "before" and the next key puts it back, so the word is
    // broken and made whole again. The final text is the same as in the first row.
    QTest::newRow("before's last letter retyped")
        << readme + QStringLiteral("Typed just before") << QString() << QStringLiteral("\be quitting.");
    // The caret goes between "b" and "re", and "efo" typed there completes "before": the word
    // grows in its middle, with old bytes on both sides.
    QTest::newRow("inside a word") << readme + QStringLiteral("Typed just bre quitting.") << QStringLiteral("just b")
                                   << QStringLiteral("efo");
    QTest::newRow("a sentence pasted") << readme << QString() << QStringLiteral("\vTyped just before quitting.");
}

void tst_LightweightCodeEditor::typingStylesEachWordAsAFreshParse()
{
    QFETCH(QString, text);
    QFETCH(QString, after);
    QFETCH(QString, typed);
    // The name ends in .md, yet the pane still uses the Swift lexer, so prose is parsed as Swift
    // and gives many incomplete pieces of syntax.
    Pane pane(text, QStringLiteral("file:///p/README.md"), QUrl(QStringLiteral("file:///p/README.md")));
    CodeTextView *view = pane.textView();
    styleEverything(view);
    if (after.isEmpty())
        caretToEnd(view);
    else
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                            static_cast<unsigned long>(bytePosition(view, after) + after.toUtf8().size()));
    // -1 when nothing is pasted, and `left(-1)` then gives the whole string, so every character is
    // typed. In the pasted row the mark comes first, `left(0)` is empty and no key is sent before
    // the paste.
    const qsizetype paste = typed.indexOf(u'\v');
    for (const QChar key : typed.left(paste)) {
        if (key == u'\b')
            QTest::keyClick(view, Qt::Key_Backspace);
        else
            QTest::keyClicks(view, QString(key));
        // As a person types: the editor repaints between keys.
        QTRY_VERIFY(pane.lexer()->isUpToDate());
    }
    if (paste >= 0) {
        // The text behind the mark arrives as a single edit, unlike the keys above, where each is
        // styled before the next one is sent.
        QApplication::clipboard()->setText(typed.mid(paste + 1));
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    }
    styleEverything(view);
    // A failure here names the broken words with the style of each of their bytes. The comparison
    // after it is stricter: it also covers the bytes between words, and words that have one style
    // but the wrong one.
    QCOMPARE(wordsOfSeveralStyles(view), QStringList());
    QCOMPARE(allStyles(view), freshClasses(view));
}

void tst_LightweightCodeEditor::darkAppearanceRecoloursTextButKeepsTheThemeBackground()
{
    Pane pane(QStringLiteral("let a = 1"));
    QPalette dark = pane.editor->palette();
    // Only the window and its text colour are made dark; the editor has to take the change of
    // appearance from these.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    pane.editor->setPalette(dark);
    QCOMPARE(pane.lexer()->color(int(TokenClass::keyword)), QColor(0xFC5FA3));
    QCOMPARE(pane.lexer()->color(int(TokenClass::plain)), QColor(0xE0E0E0));
    // The background was fixed when the theme was made, in the light appearance.
    QCOMPARE(pane.lexer()->paper(int(TokenClass::keyword)), QColor(0xFFFFFF));
    // Not the 0x202020 set above: in the dark appearance the editor puts its own window colour
    // into its palette.
    QCOMPARE(pane.editor->palette().color(QPalette::Window), QColor(0x1E1F22));
}

void tst_LightweightCodeEditor::equality_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("equal");
    // Two inputs compare equal although their text bindings differ, so a change of the text is
    // told only by its `versionID`. Stores are compared by their root and not by their address.
    QTest::newRow("only the text") << "text" << true;
    QTest::newRow("another store with the same root") << "store object" << true;
    QTest::newRow("versionID") << "versionID" << false;
    QTest::newRow("fileID") << "fileID" << false;
    QTest::newRow("fileURL") << "fileURL" << false;
    QTest::newRow("isFolder") << "isFolder" << false;
    QTest::newRow("store root") << "store root" << false;
    QTest::newRow("store gone") << "no store" << false;
}

void tst_LightweightCodeEditor::equality()
{
    QFETCH(QString, change);
    QFETCH(bool, equal);
    test::TempGitRepo repo;
    test::TempGitRepo otherRepo;
    GitStore store(repo.url());
    GitStore sameRoot(repo.url());
    GitStore otherRoot(otherRepo.url());
    CodeDocument document;
    document.text = QStringLiteral("let a = 1");
    const LightweightCodeEditor::Inputs a{LightweightCodeEditor::TextBinding::to(&document), document.versionID,
                                          QStringLiteral("file:///p/a.swift"), false,
                                          QUrl(QStringLiteral("file:///p/a.swift")), &store};
    // A copy in which exactly one field is then changed, so an unequal result can only come from
    // that field. The names tested below have to match those in the data rows: one that matches
    // none would leave `b` equal to `a`.
    LightweightCodeEditor::Inputs b = a;
    CodeDocument otherDocument;
    if (change == QLatin1String("text"))
        b.text = LightweightCodeEditor::TextBinding::to(&otherDocument);
    else if (change == QLatin1String("store object"))
        b.gitStore = &sameRoot;
    else if (change == QLatin1String("versionID"))
        b.versionID = QUuid::createUuid();
    else if (change == QLatin1String("fileID"))
        b.fileID = QStringLiteral("file:///p/b.swift");
    else if (change == QLatin1String("fileURL"))
        b.fileURL = QUrl(QStringLiteral("file:///p/b.swift"));
    else if (change == QLatin1String("isFolder"))
        b.isFolder = true;
    else if (change == QLatin1String("store root"))
        b.gitStore = &otherRoot;
    else if (change == QLatin1String("no store"))
        b.gitStore = nullptr;
    QCOMPARE(a == b, equal);
}

void tst_LightweightCodeEditor::emptyFileIDShowsTheEditorWithoutDiff()
{
    // There is neither a file URL nor a store here. The editor is shown all the same, and the
    // toggle stays in view, disabled, with a tooltip that says why.
    Pane pane(QString(), QStringLiteral(""), std::nullopt);
    QVERIFY(pane.textView());
    QVERIFY(!pane.editor->findChild<EmptyEditorPlaceholder *>());
    QToolButton *toggle = pane.toggle();
    QVERIFY(toggle->isVisibleTo(pane.editor.get()));
    QCOMPARE(toggle->toolTip(), QStringLiteral("Diff unavailable"));
    QCOMPARE(toggle->text(), QStringLiteral("Diff"));
    QVERIFY(!toggle->isEnabled());
    // The cast relies on the toggle having an opacity effect, which is how its disabled state is
    // dimmed.
    QCOMPARE(static_cast<QGraphicsOpacityEffect *>(toggle->graphicsEffect())->opacity(), 0.6);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!pane.editor->showDiff());
}

void tst_LightweightCodeEditor::folderShowsThePlaceholderWithoutToggle()
{
    test::TempGitRepo repo;
    GitStore store(repo.url());
    // The folder has a valid URL and a store, everything else a diff needs, so it is `isFolder`
    // alone that keeps the toggle hidden.
    Pane pane(QString(), repo.url().toString(), repo.url(), &store, true);
    QVERIFY(pane.editor->findChild<EmptyEditorPlaceholder *>());
    QVERIFY(!pane.textView());
    QVERIFY(!pane.toggle()->isVisibleTo(pane.editor.get()));
    // Called directly because the button is hidden. The refusal has to be in `toggleDiff` itself
    // and not only in the button's state.
    pane.editor->toggleDiff();
    QVERIFY(!pane.editor->diffView());
}

void tst_LightweightCodeEditor::noFileShowsThePlaceholder()
{
    // Outlives the editor below, which is bound to it: locals are destroyed in reverse order.
    CodeDocument document;
    LightweightCodeEditor editor({LightweightCodeEditor::TextBinding::to(&document), document.versionID, std::nullopt,
                                  false, std::nullopt, nullptr},
                                 LightweightCodeEditor::InitialState::standard(QPalette()));
    editor.resize(600, 400);
    editor.show();
    auto *placeholder = editor.findChild<EmptyEditorPlaceholder *>();
    QVERIFY(placeholder);
    // Mouse events pass through the placeholder to the widget behind it, so it does not take
    // clicks or drops of attention from the pane.
    QVERIFY(placeholder->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(editor.findChild<QLabel *>(QStringLiteral("emptyEditorTitle"))->text(), QStringLiteral("No file selected"));
    QCOMPARE(editor.findChild<QLabel *>(QStringLiteral("emptyEditorSubtitle"))->text(),
             QStringLiteral("Choose a file to begin editing"));
    QVERIFY(!editor.findChild<QToolButton *>(QStringLiteral("diffToggleButton"))->isVisibleTo(&editor));
}

void tst_LightweightCodeEditor::openingAnotherFileLeavesTheDiff()
{
    CommittedPane committed;
    Pane &pane = *committed.pane;

    QToolButton *toggle = pane.toggle();
    QVERIFY(toggle->isEnabled());
    QCOMPARE(toggle->toolTip(), QStringLiteral("View Git Diff"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(pane.editor->showDiff());
    QVERIFY(pane.editor->diffView());
    QCOMPARE(toggle->text(), QStringLiteral("Editor"));
    QCOMPARE(toggle->toolTip(), QStringLiteral("Back to Editor"));
    // The editor fades out over the diff.
    QVERIFY(pane.editor->findChild<QLabel *>(QStringLiteral("contentFadeOverlay")));
    // The overlay is there right after the click and goes away only when its animation has ended,
    // so its end has to be waited for.
    QTRY_VERIFY(!pane.editor->findChild<QLabel *>(QStringLiteral("contentFadeOverlay")));
    // Up to this point the file equals its commit and has no diff. The added line makes one, and
    // the refresh button has the view read it; the rows arrive later, hence the wait.
    committed.repo.writeFile(QStringLiteral("a.swift"), "let a = 1\nlet b = 2\n");
    QTest::mouseClick(pane.editor->findChild<QToolButton *>(QStringLiteral("diffRefreshButton")), Qt::LeftButton);
    QTRY_VERIFY(!pane.editor->diffView()->rows().isEmpty());
    test::maybeSaveScreenshot(pane.editor.get(), QStringLiteral("pane-diff.png"));

    // Only a path: b.swift is never written to disk. The editor shows the text from the document,
    // not from the file.
    const QUrl fileB = QUrl::fromLocalFile(committed.repo.filePath(QStringLiteral("b.swift")));
    pane.document.text = QStringLiteral("let b = 2\n");
    pane.document.rootURLString = fileB.toString();
    pane.document.fileURL = fileB;
    pane.document.versionID = QUuid::createUuid();
    // The same store is passed, so it is the change of file that has to close the diff. The checks
    // follow without processing events: the diff is gone when `render` returns.
    pane.editor->render(pane.inputs(committed.store.get()));
    QVERIFY(!pane.editor->showDiff());
    QVERIFY(!pane.editor->diffView());
    QCOMPARE(pane.textView()->text(), QStringLiteral("let b = 2\n"));
    QCOMPARE(toggle->text(), QStringLiteral("Diff"));
}

void tst_LightweightCodeEditor::toggleShowsItsSymbol_data()
{
    // Points on the symbol's 16-point square: on its strokes, and clear of them.
    QTest::addColumn<bool>("showDiff");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QPointF>>("inked");
    QTest::addColumn<QList<QPointF>>("clear");
    QTest::newRow("diff: a page under a magnifying glass")
        << false << "Diff" << QList<QPointF>{{10.5, 7.4}, {1.5, 8}, {14.4, 14.4}}
        << QList<QPointF>{{10.5, 10.5}, {14, 3}, {6.5, 12.5}};
    QTest::newRow("editor: a chevron pointing back")
        << true << "Editor" << QList<QPointF>{{5, 8}, {7.25, 5.25}, {7.25, 10.75}}
        << QList<QPointF>{{8, 8}, {13, 8}, {5, 3}};
}

void tst_LightweightCodeEditor::toggleShowsItsSymbol()
{
    QFETCH(bool, showDiff);
    QFETCH(QString, text);
    QFETCH(QList<QPointF>, inked);
    QFETCH(QList<QPointF>, clear);
    CommittedPane committed;
    Pane &pane = *committed.pane;
    // The symbol stands for where a click leads: the toggle has the "Editor" chevron while the
    // diff is shown.
    if (showDiff)
        QTest::mouseClick(pane.toggle(), Qt::LeftButton);
    QCOMPARE(pane.toggle()->text(), text);

    // The symbol itself, in the text colour alone: no theme here has it, and
    // the style's stand-ins (a green round arrow, a coloured page) said
    // something else.
    constexpr int side = 32;
    // Drawn at 32 pixels, twice the 16-point square of the test data, so a point at a half
    // coordinate falls on a whole pixel.
    const QImage icon = pane.toggle()->icon().pixmap(QSize(side, side)).toImage();
    QCOMPARE(icon.size(), QSize(side, side));
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            // Faint pixels at the edges of a stroke are left out, since their colour says little
            // at low opacity. An icon that is empty would pass this loop untouched; the points
            // that need ink further down rule that out.
            if (pixel.alpha() < 128)
                continue;
            QVERIFY2(qAbs(pixel.red() - ink.red()) < 12 && qAbs(pixel.green() - ink.green()) < 12
                         && qAbs(pixel.blue() - ink.blue()) < 12,
                     qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(pixel.name())));
        }
    // Doubles the point and drops the fraction: (10.5, 7.4) becomes pixel (21, 14).
    const auto alphaAt = [&](QPointF at) { return icon.pixelColor(QPoint(int(at.x() * 2), int(at.y() * 2))).alpha(); };
    for (const QPointF &at : inked)
        QVERIFY2(alphaAt(at) > 128, qPrintable(QStringLiteral("no ink at %1, %2").arg(at.x()).arg(at.y())));
    // The limit is lower than the one for ink. A point with an opacity between 64 and 128 fails in
    // either list, so a blurred symbol does not pass as a clear one.
    for (const QPointF &at : clear)
        QVERIFY2(alphaAt(at) < 64, qPrintable(QStringLiteral("ink at %1, %2").arg(at.x()).arg(at.y())));
    test::maybeSaveScreenshot(pane.toggle(), QStringLiteral("diff-toggle-%1.png").arg(text.toLower()));
}

void tst_LightweightCodeEditor::typingWritesBackAndNewVersionReplacesText()
{
    Pane pane(QStringLiteral("let a = 1"));
    CodeTextView *view = pane.textView();
    caretToEnd(view);
    QTest::keyClicks(view, QStringLiteral("2"));
    // The key press is in the document as soon as it is handled; there is no delay to wait for.
    QCOMPARE(pane.document.text, QStringLiteral("let a = 12"));

    // A text changed without a new versionID does not reach the editor ...
    pane.document.text = QStringLiteral("let b = 2");
    pane.editor->render(pane.inputs());
    QCOMPARE(view->text(), QStringLiteral("let a = 12"));
    // ... with one it does, in the same editor.
    pane.document.versionID = QUuid::createUuid();
    pane.editor->render(pane.inputs());
    // The same widget takes the new text, so pointers to the view stay valid across a new version
    // of the same file.
    QCOMPARE(pane.textView(), view);
    QCOMPARE(view->text(), QStringLiteral("let b = 2"));
    // Showing the new text must not write anything back over it.
    QCOMPARE(pane.document.text, QStringLiteral("let b = 2"));
}

void tst_LightweightCodeEditor::helloIsCompletedOnce_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("beforeCaret"); // the text before the caret afterwards
    QTest::newRow("lower case") << "" << "say hello" << "say hello world!" << "say hello world!";
    // The match ignores case but leaves the typed letters as they are; only " world!" is added.
    QTest::newRow("mixed case") << "" << "HeLLo" << "HeLLo world!" << "HeLLo world!";
    // The completion comes in after the "o" and puts the caret behind itself, so the " there"
    // typed next follows "world!" and is not put in front of it.
    QTest::newRow("typing on after it") << "" << "hello there" << "hello world! there" << "hello world! there";
    // "é " takes 3 bytes and "Hello world!" 12, so the caret has to be at 15, though the text has
    // only 14 characters.
    QTest::newRow("after multi-byte text") << "é " << "Hello" << "é Hello world!" << "é Hello world!";
    QTest::newRow("not quite") << "" << "hell" << "hell" << "hell";
    // Four characters before the caret: looking back five must not run past the start of the text.
    QTest::newRow("fewer than five before the caret") << "" << "ello" << "ello" << "ello";
}

void tst_LightweightCodeEditor::helloIsCompletedOnce()
{
    QFETCH(QString, start);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(QString, beforeCaret);
    Pane pane(start);
    CodeTextView *view = pane.textView();
    caretToEnd(view);
    QTest::keyClicks(view, typed);
    // Gives anything queued by the last key a chance to run, so a completion added a second time
    // would show in the text.
    QCoreApplication::processEvents();
    QCOMPARE(view->text(), expected);
    QCOMPARE(pane.document.text, expected);
    // Scintilla counts the caret in UTF-8 bytes.
    QCOMPARE(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), long(beforeCaret.toUtf8().size()));
}

void tst_LightweightCodeEditor::completionIsOneUndoStep()
{
    // Braces, because `Pane pane(QString());` would be read as the declaration of a function.
    Pane pane{QString()};
    CodeTextView *view = pane.textView();
    QTest::keyClicks(view, QStringLiteral("hello"));
    QCOMPARE(view->text(), QStringLiteral("hello world!"));
    // A single undo removes " world!" and leaves what was typed, so a user who does not want the
    // completion loses nothing.
    view->undo();
    QCOMPARE(view->text(), QStringLiteral("hello"));
}

void tst_LightweightCodeEditor::completionAtEveryCursor()
{
    Pane pane(QStringLiteral("hell\nhell\n"));
    CodeTextView *view = pane.textView();
    view->SendScintilla(QsciScintillaBase::SCI_SETMULTIPLESELECTION, 1);
    // Without this setting Scintilla puts a typed character at the main caret only, and the second
    // line would stay "hell".
    view->SendScintilla(QsciScintillaBase::SCI_SETADDITIONALSELECTIONTYPING, 1);
    // Sets an empty selection at the end of the first "hell", dropping any others; the next call
    // adds one at 9, the end of the second. The order matters, since setting after adding would
    // leave just one caret.
    view->SendScintilla(QsciScintillaBase::SCI_SETSELECTION, 4UL, 4L);
    view->SendScintilla(QsciScintillaBase::SCI_ADDSELECTION, 9UL, 9L);
    QTest::keyClick(view, Qt::Key_O);
    QCOMPARE(view->text(), QStringLiteral("hello world!\nhello world!\n"));
    // Each line grows to 12 bytes. The first caret ends at 12; the second line starts at 13 after
    // the line break, so its caret ends at 25.
    QCOMPARE(view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONNCARET, 0), 12L);
    QCOMPARE(view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONNCARET, 1), 25L);
}

void tst_LightweightCodeEditor::findPanelFindsAndReplaces()
{
    Pane pane(fixture(QStringLiteral("Greeter.swift")));
    CodeTextView *view = pane.textView();
    auto *panel = pane.editor->findChild<CodeEditorFindPanel *>(QStringLiteral("findPanel"));
    QVERIFY(panel);
    QVERIFY(!panel->isVisible());
    pane.editor->activateWindow();
    // The shortcut and the focus work only in the active window, so the keys wait until the window
    // system has made it so.
    QVERIFY(QTest::qWaitForWindowActive(pane.editor.get()));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(panel->isVisible());
    QVERIFY(pane.editor->editorState().findPanelVisible.value_or(false));

    auto *findField = panel->findChild<QLineEdit *>(QStringLiteral("findTextField"));
    QTest::keyClicks(findField, QStringLiteral("GREETING"));
    QTest::keyClick(findField, Qt::Key_Return);
    // Typed in capitals and found in small letters: the search ignores case unless told otherwise,
    // and the selection holds the text as it is in the file.
    QCOMPARE(view->selectedText(), QStringLiteral("greeting"));
    QCOMPARE(pane.editor->editorState().findText, std::optional<QString>(QStringLiteral("GREETING")));

    QTest::keyClicks(panel->findChild<QLineEdit *>(QStringLiteral("replaceTextField")), QStringLiteral("salute"));
    QTest::mouseClick(panel->findChild<QToolButton *>(QStringLiteral("replaceAllButton")), Qt::LeftButton);
    QVERIFY(!view->text().contains(QLatin1String("greeting"), Qt::CaseInsensitive));
    QCOMPARE(view->text().count(QLatin1String("salute")), 2);
    // Replacing goes through the same write-back as typing, so the document follows.
    QCOMPARE(pane.document.text, view->text());

    QTest::mouseClick(panel->findChild<QToolButton *>(QStringLiteral("closeFindPanelButton")), Qt::LeftButton);
    QVERIFY(!panel->isVisible());
}

void tst_LightweightCodeEditor::theNextFileTakesTheEditorMadeAhead_data()
{
    QTest::addColumn<bool>("large");
    QTest::newRow("taken at once") << false;
    QTest::newRow("loaded on a worker") << true;
}

void tst_LightweightCodeEditor::theNextFileTakesTheEditorMadeAhead()
{
    QFETCH(bool, large);
    EditorState state;
    state.findText = QStringLiteral("let");
    state.findPanelVisible = true;
    RecordingPane pane(QStringLiteral("let a = 1\nlet b = 2\n"), state);
    // Searches by type and not by name, as the parts of an editor made ahead are not to be found
    // by name. Gives null while there is none.
    const auto madeAhead = [&pane]() -> SourceCodeEditorView * {
        for (auto *view : pane.editor->findChildren<SourceCodeEditorView *>()) {
            if (view->isAhead())
                return view;
        }
        return nullptr;
    };
    // Made in a later turn, hidden, and no search by name finds its parts.
    QVERIFY(!madeAhead());
    QTRY_VERIFY(madeAhead());
    SourceCodeEditorView *ahead = madeAhead();
    QVERIFY(!ahead->isVisible());
    // Exactly one view answers to the name. The helpers here, and others who look up a part by
    // name, would otherwise get the hidden editor's.
    QCOMPARE(pane.editor->findChildren<CodeTextView *>(QStringLiteral("sourceCodeEditor")),
             QList<CodeTextView *>{pane.textView()});
    QCOMPARE(pane.editor->findChildren<CodeEditorFindPanel *>(QStringLiteral("findPanel")).size(), 1);
    QCOMPARE(pane.editor->findChildren<QLineEdit *>(QStringLiteral("findTextField")).size(), 1);
    // The state the next file's editor restores is the one the shown editor
    // left, not anything the one made ahead did meanwhile.
    pane.textView()->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 4UL);
    // The caret was moved after the hidden editor was built, so the state to restore is known only
    // when the next file is opened.
    QCOMPARE(pane.editor->editorState().cursorPositions, std::optional<QList<qsizetype>>(QList<qsizetype>{4}));

    const QString next = large ? largeText() : QStringLiteral("let other = 2\nlet more = 3\n");
    pane.text = next;
    pane.versionID = QUuid::createUuid();
    // `inputs()` names the same file each time, so the ID and the URL are changed here: only
    // another file takes the editor made ahead, while a new version alone stays in the old one.
    LightweightCodeEditor::Inputs inputs = pane.inputs();
    inputs.fileID = QStringLiteral("file:///p/Other.swift");
    inputs.fileURL = QUrl(QStringLiteral("file:///p/Other.swift"));
    pane.editor->render(inputs);
    // Taken at once: the new editor is there right after the render.
    QCOMPARE(pane.source(), ahead);
    QVERIFY(!ahead->isAhead());
    // Once taken, its parts carry the names by which the shown editor is looked up.
    QCOMPARE(pane.editor->findChild<CodeTextView *>(QStringLiteral("sourceCodeEditor")), ahead->textView());
    waitUntilShown(ahead);
    CodeTextView *view = ahead->textView();
    QVERIFY(view->isVisible());
    QCOMPARE(view->text(), next);
    // Position 4 is where the caret was left in the file before. For the large text it can be
    // checked only after the load, when there is a text to put it in.
    QCOMPARE(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 4L);
    QVERIFY(ahead->findPanel()->isVisible());
    QCOMPARE(ahead->findPanel()->findText(), QStringLiteral("let"));
    // The file's own history starts empty, its highlighting as a fresh editor's.
    QVERIFY(!view->isUndoAvailable());
    styleEverything(view);
    QCOMPARE(allStyles(view), freshClasses(view));
    // Typing reaches the document, and the file after it has an editor made ahead too.
    pane.edits.clear();
    QTest::keyClicks(view, QStringLiteral("x"));
    QCOMPARE(pane.edits.size(), 1);
    QCOMPARE(pane.text, view->text());
    // Taking an editor uses it up, so another has to be made in a later turn, and it has to be a
    // different one from the editor now shown.
    QTRY_VERIFY(madeAhead() && madeAhead() != ahead);
}

// The test class is declared in a .cpp file, so the code that moc makes for its `Q_OBJECT` has to
// be included after it for the program to link.
DOVERAZ_TEST_MAIN(tst_LightweightCodeEditor)
#include "tst_LightweightCodeEditor.moc"
