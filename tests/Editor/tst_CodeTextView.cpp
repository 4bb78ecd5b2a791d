/*
 * Tests the Scintilla-based code view: character counts, accessibility, wrapping of long lines and
 * documents loaded on a worker thread. Scintilla addresses text in UTF-8 bytes, QString in UTF-16
 * units and accessibility in characters, so the helpers convert between them and work out expected
 * values without asking the view. Edits go in as Scintilla messages, key events or accessibility
 * calls, and the state is then read back. Work the view puts off is waited for, except where the
 * loading test steps in between the worker's end and the switch to the new document.
 */
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include "Doveraz/Editor/CodeTextView.h"
#include "Platform/UI/SliceScheduler.h"

#include <Qsci/qscilexercpp.h>

#include <QAccessible>
#include <QScrollBar>
#include <QThreadPool>

#include <memory>
#include <vector>

using namespace doveraz;

namespace {

// One change of the view's text, in bytes; undo instead when undo is set.
struct Change
{
    // The removed bytes are deleted at position first and the insertion then goes to the same
    // place, so {10, 6, "ñ"} replaces six bytes. With undo set, removed and inserted are ignored.
    long position = 0;
    long removed = 0;
    QByteArray inserted;
    bool undo = false;
};

// The characters in [from, to) of valid UTF-8 as Scintilla counts them: a
// start inside a character moves past it, an end inside one back to its start.
long charactersIn(const QByteArray &utf8, qsizetype from, qsizetype to)
{
    // In UTF-8, bytes of the form 10xxxxxx continue a character, and the mask 0xC0 picks them out.
    // An offset at or past the end counts as a boundary, so both loops stop there.
    const auto inside = [&](qsizetype at) { return at < utf8.size() && (uchar(utf8[at]) & 0xC0) == 0x80; };
    // For "é", the bytes C3 A9, a start at 1 moves on to 2 and an end at 1 goes back to 0, so a
    // character that is half covered is not counted.
    while (inside(from))
        ++from;
    while (to > 0 && inside(to))
        --to;
    // Ends that meet or cross give 0. toUcs4() makes one unit of each character, where
    // QString::size() would count an emoji as two.
    return to <= from ? 0 : long(QString::fromUtf8(utf8.mid(from, to - from)).toUcs4().size());
}

long countCharacters(const CodeTextView &view, qsizetype from, qsizetype to)
{
    return view.SendScintilla(QsciScintillaBase::SCI_COUNTCHARACTERS, static_cast<unsigned long>(from), long(to));
}

// A key as the user presses it (QTest's key clicks take ASCII only).
void type(QWidget &widget, const QString &text, int key = Qt::Key_unknown)
{
    // sendEvent() hands the event over directly, so the key has been handled when this returns.
    // Keys without text, such as Backspace, pass an empty string and their key code.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&widget, &release);
}

} // namespace

// Lets the vector travel through the test table inside a QVariant. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(std::vector<Change>)

class tst_CodeTextView : public QObject
{
    Q_OBJECT

private slots:
    void charactersAreCountedAsScintillaCountsThem_data();
    void charactersAreCountedAsScintillaCountsThem();
    void assistiveTechnologyGetsEditsAndTheCaret_data();
    void assistiveTechnologyGetsEditsAndTheCaret();
    void linesWrapOnceOneMayBeWiderThanTheView_data();
    void linesWrapOnceOneMayBeWiderThanTheView();
    void aLoadedDocumentIsSwitchedInByATurnOfItsOwn_data();
    void aLoadedDocumentIsSwitchedInByATurnOfItsOwn();
};

void tst_CodeTextView::charactersAreCountedAsScintillaCountsThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<Change>>("changes");

    // 38 bytes but 31 characters: ä and ß take two bytes, € three and 😀 four. The first line
    // covers bytes 0 to 18, with ä at 4 and the emoji at 10 to 13; the rows below aim at these
    // offsets.
    const QString mixed = QStringLiteral("let ä = \"😀 ok\"\n// ß€\nvar x = 1\n");
    QTest::newRow("unchanged") << mixed << std::vector<Change>{};
    // Positions refer to the text as changed so far: once the emoji is put in at 0, byte 4 is the
    // place right behind it.
    QTest::newRow("typed ahead of the last count")
        << mixed << std::vector<Change>{{4, 0, "é"}, {0, 0, "😀"}, {4, 0, "ab"}};
    // First ä goes, bytes 4 and 5. That moves the emoji from 10 to 8, so the six bytes deleted at
    // 8 are the emoji, the space and the o.
    QTest::newRow("deleted across characters")
        << mixed << std::vector<Change>{{4, 2, {}}, {8, 6, {}}, {0, 3, {}}};
    // Deleting and inserting are two steps for undo: the first undo takes ñ out, the second brings
    // back the emoji, the space and the o.
    QTest::newRow("replaced, then undone")
        << mixed << std::vector<Change>{{10, 6, "ñ"}, {{}, {}, {}, true}, {{}, {}, {}, true}};
    // Passes through an empty text before new characters go in, so counting has to work with a
    // length of 0.
    QTest::newRow("everything deleted") << mixed << std::vector<Change>{{0, 38, {}}, {0, 0, "€x"}};
    // 30000 bytes. The é goes in halfway, at the start of a line, and then ten bytes, one whole
    // line, are deleted ahead of it.
    QTest::newRow("plain text larger than a read") << QStringLiteral("let a = 1\n").repeated(3000)
                                                   << std::vector<Change>{{15000, 0, "é"}, {100, 10, {}}};
}

// Every count from the start, between positions and inside characters, in
// the order QScintilla asks (one place after another, edits between), agrees
// with the characters of the bytes Scintilla holds.
void tst_CodeTextView::charactersAreCountedAsScintillaCountsThem()
{
    QFETCH(QString, text);
    QFETCH(std::vector<Change>, changes);
    CodeTextView view;
    view.setUtf8(true);
    view.setText(text);

    const auto checkCounts = [&](int step) {
        const QByteArray utf8 = view.text().toUtf8();
        const qsizetype length = utf8.size();
        // A long text is sampled at about 200 places, 150 bytes apart for 30000 bytes, and a short
        // one at each byte. The minimum of 1 keeps the loop moving when length / 200 is 0.
        const qsizetype step8 = std::max<qsizetype>(1, length / 200);
        for (qsizetype at = 0; at <= length; at += step8)
            QCOMPARE(countCharacters(view, 0, at), charactersIn(utf8, 0, at));
        // The way back asks each time for a place before the last one counted, and its step, one
        // larger, lands on other offsets than the way up.
        for (qsizetype at = length; at >= 0; at -= step8 + 1)
            QCOMPARE(countCharacters(view, 0, at), charactersIn(utf8, 0, at));
        // Ranges that do not begin at 0. In a short text the ends cross, with 38 bytes from 20 on
        // (20 to 18), and the expected count is then 0.
        for (qsizetype from = 0; from < std::min<qsizetype>(length, 40); ++from) {
            QCOMPARE(countCharacters(view, from, length - from), charactersIn(utf8, from, length - from));
            QCOMPARE(countCharacters(view, from, from + 3), charactersIn(utf8, from, from + 3));
        }
        // An end past the text counts as far as the text goes and no further.
        QCOMPARE(countCharacters(view, 0, length + 10), charactersIn(utf8, 0, length));
        // The place the next change is made at is the last one counted.
        if (step < int(changes.size()))
            countCharacters(view, 0, std::min<qsizetype>(changes[step].position + 7, length));
    };
    // Each call ends with a count up to seven bytes beyond the next change: for a change at 4 it
    // ends at 11. The edit then falls before the last counted place, where a count kept from
    // earlier would no longer be right.
    checkCounts(0);
    for (int step = 0; step < int(changes.size()); ++step) {
        const Change &change = changes[step];
        if (change.undo) {
            view.undo();
        } else {
            if (change.removed)
                view.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, static_cast<unsigned long>(change.position),
                                   change.removed);
            if (!change.inserted.isEmpty())
                view.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(change.position),
                                   change.inserted.constData());
        }
        checkCounts(step + 1);
    }
}

void tst_CodeTextView::assistiveTechnologyGetsEditsAndTheCaret_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("index"); // in bytes
    QTest::addColumn<QString>("typed");

    QTest::newRow("ascii") << QStringLiteral("let a = 1\nlet b = 2\n").repeated(200) << 150 << 4 << QStringLiteral("x");
    // A line here has 12 characters, 13 UTF-16 units and 16 bytes, so a mix-up of units shows: 300
    // lines are 3600 characters, while the QString's size is 3900.
    QTest::newRow("after wide characters")
        << QStringLiteral("let ä = \"😀\"\n").repeated(300) << 200 << 9 << QStringLiteral("ü");
}

// What a screen reader asks of the view, the caret and the text's length in
// characters and the text around the caret, is right after typing, deleting
// and an insertion of its own.
void tst_CodeTextView::assistiveTechnologyGetsEditsAndTheCaret()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, index);
    QFETCH(QString, typed);
    CodeTextView view;
    view.setUtf8(true);
    view.setText(text);
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setCursorPosition(line, index);
    view.ensureLineVisible(line);
    view.setFocus();
    // The caret is read back in bytes and turned into characters by charactersIn(), so the
    // expected value does not come from the interface being tested.
    const long caretBytes = view.SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    const int caret = int(charactersIn(text.toUtf8(), 0, caretBytes));
    const int length = int(text.toUcs4().size());
    // Qt's accessibility cache owns the interface, so it must not be deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(accessible && accessible->textInterface() && accessible->editableTextInterface());
    QAccessibleTextInterface *textInterface = accessible->textInterface();
    QTRY_COMPARE(textInterface->cursorPosition(), caret);
    QCOMPARE(textInterface->characterCount(), length);

    // One character goes in whatever its size: ü takes two bytes but moves the caret and the
    // length by one.
    type(view, typed);
    QTRY_COMPARE(textInterface->cursorPosition(), caret + 1);
    QCOMPARE(textInterface->characterCount(), length + 1);
    QCOMPARE(textInterface->text(caret, caret + 1), typed);

    type(view, {}, Qt::Key_Backspace);
    QTRY_COMPARE(textInterface->cursorPosition(), caret);
    QCOMPARE(textInterface->characterCount(), length);

    // Backspace has restored the text by now, so the expected result is the original with zz at
    // the caret. The offset given here is in characters.
    accessible->editableTextInterface()->insertText(caret, QStringLiteral("zz"));
    QCOMPARE(textInterface->characterCount(), length + 2);
    // left() and mid() count UTF-16 units, so the caret has to be converted once more: an emoji
    // ahead of it is one character but two units.
    const qsizetype caretUnits = QString::fromUtf8(text.toUtf8().left(caretBytes)).size();
    QCOMPARE(view.text(), text.left(caretUnits) + QStringLiteral("zz") + text.mid(caretUnits));
    int start = 0;
    int end = 0;
    // SCI_SETSEL takes bytes and selection() answers in characters. zz is ASCII, so its length is
    // 2 in both.
    view.SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(caretBytes), caretBytes + 2);
    textInterface->selection(0, &start, &end);
    QCOMPARE(start, caret);
    QCOMPARE(end, caret + 2);
}

void tst_CodeTextView::linesWrapOnceOneMayBeWiderThanTheView_data()
{
    // Line widths in parts of the view's width; a line of the second
    // number's width, if not 0, is inserted after the first line.
    QTest::addColumn<QList<double>>("lines");
    QTest::addColumn<double>("inserted");
    // "", "join", "narrower", "zoom", "font"; "lexer font" and "lexer" on a
    // view with a lexer: its fonts, or another lexer's, larger
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("loaded");    // built off the GUI thread
    QTest::addColumn<int>("wrappedLine"); // -1: no line wraps, and the view stays unwrapped
    // What the lines are made of, repeated, and the zoom they are shown at.
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("zoom");
    const QByteArray words = "word ";
    QTest::newRow("short lines") << QList<double>{0.4, 0.6, 0.3} << 0.0 << "" << false << -1 << words << 0;
    QTest::newRow("a line wider than the view") << QList<double>{0.4, 1.5, 0.3} << 0.0 << "" << false << 1 << words << 0;
    QTest::newRow("short lines, loaded") << QList<double>{0.4, 0.6, 0.3} << 0.0 << "" << true << -1 << words << 0;
    QTest::newRow("a wide line, loaded") << QList<double>{0.4, 0.6, 1.5} << 0.0 << "" << true << 2 << words << 0;
    QTest::newRow("a wide line inserted") << QList<double>{0.4, 0.6, 0.3} << 1.5 << "" << false << 1 << words << 0;
    // Two lines of 0.6 make one of about 1.2 view widths. It is the first line, so 0 is the one
    // that wraps.
    QTest::newRow("two lines joined") << QList<double>{0.6, 0.6, 0.3} << 0.0 << "join" << false << 0 << words << 0;
    // At half the view's width, the 0.6 line takes up about 1.2 of the new width or more, so it no
    // longer fits.
    QTest::newRow("a narrower view") << QList<double>{0.4, 0.6, 0.3} << 0.0 << "narrower" << true << 1 << words << 0;
    QTest::newRow("zoomed in") << QList<double>{0.4, 0.6, 0.3} << 0.0 << "zoom" << false << 1 << words << 0;
    // From 10 to 24 points, 0.6 grows to about 1.44 and passes the view's width, while 0.4 stays
    // near 0.96.
    QTest::newRow("a larger font") << QList<double>{0.4, 0.6, 0.3} << 0.0 << "font" << false << 1 << words << 0;
    QTest::newRow("the lexer's fonts larger") << QList<double>{0.4, 0.6, 0.3} << 0.0 << "lexer font" << false << 1 << words << 0;
    QTest::newRow("a lexer of larger fonts") << QList<double>{0.4, 0.6, 0.3} << 0.0 << "lexer" << false << 1 << words << 0;
    // Drawn as their names in boxes, which hardly shrink with the letters.
    QTest::newRow("control characters, zoomed out, loaded")
        << QList<double>{0.4, 0.3, 1.1} << 0.0 << "" << true << 2 << QByteArray("\x01\x02\x1b ") << -10;
    // Not loaded in the background, because that way takes a QString, and decoding would replace
    // the invalid bytes before the view got them.
    QTest::newRow("invalid bytes, zoomed out")
        << QList<double>{0.4, 1.1, 0.3} << 0.0 << "" << false << 1 << QByteArray("\xff\xfe\xc0 ") << -10;
}

void tst_CodeTextView::linesWrapOnceOneMayBeWiderThanTheView()
{
    QFETCH(QList<double>, lines);
    QFETCH(double, inserted);
    QFETCH(QString, change);
    QFETCH(bool, loaded);
    QFETCH(int, wrappedLine);
    QFETCH(QByteArray, piece);
    QFETCH(int, zoom);
    CodeTextView view;
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(10);
    view.setFont(font);
    QFont larger = font;
    larger.setPointSize(24);
    // The lexer is a child of the view and is destroyed with it. Both the default font and the
    // styles' fonts are set, so no style is left with letters of another width.
    const auto lexerOf = [&view](const QFont &styleFont) {
        auto *styles = new QsciLexerCPP(&view);
        styles->setDefaultFont(styleFont);
        styles->setFont(styleFont);
        return styles;
    };
    // Set before the measuring below, so that the widths are those of the lexer's fonts. The
    // prefix matches "lexer font" as well as "lexer".
    if (change.startsWith(QLatin1String("lexer")))
        view.setLexer(lexerOf(font));
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    long margins = 0;
    // Margins take their room from the viewport, so their widths are subtracted to get what is
    // left for text.
    for (int margin = 0; margin < 5; ++margin)
        margins += view.SendScintilla(QsciScintillaBase::SCI_GETMARGINWIDTHN, static_cast<unsigned long>(margin));
    view.SendScintilla(QsciScintillaBase::SCI_SETZOOM, long(zoom));
    // A piece's width as Scintilla lays it out, on a line of a hundred.
    view.SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, piece.repeated(100).constData());
    // Positions come in whole pixels; dividing by a hundred pieces keeps the error near a
    // hundredth of a pixel each. Wrapping is switched on later, since the end of a broken line
    // would not give its full width.
    const long lineEnd = view.SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, 0UL);
    const double pieceWidth = (view.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, lineEnd)
                               - view.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 0L)) / 100.0;
    QVERIFY(pieceWidth > 0);
    const double textWidth = view.viewport()->width() - margins;
    // The count is rounded down and the last space trimmed, so a line comes out slightly narrower
    // than asked: 0.6 stays well under the view's width and 1.5 well over it. The minimum of 1
    // keeps a line from being empty.
    const auto pieces = [&](double width) { return piece.repeated(std::max(1, int(width * textWidth / pieceWidth))).trimmed(); };
    QByteArrayList text;
    for (double width : lines)
        text.append(pieces(width));
    // The callback tells when the view shows the text. Without the wait, the steps below would
    // work on the line left over from measuring.
    if (loaded) {
        bool shown = false;
        QVERIFY(view.loadInBackground(QString::fromUtf8(text.join('\n')), [&](bool complete) { shown = complete; }));
        QTRY_VERIFY(shown);
    } else {
        view.SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, text.join('\n').constData());
    }
    // Switched on once the text is in place: a line that is already too wide has to be found now,
    // and the changes below have to be noticed as they come.
    view.setWrapsLongLines(true);
    if (inserted > 0) {
        const QByteArray line = '\n' + pieces(inserted);
        view.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT,
                           static_cast<unsigned long>(view.SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, 0UL)),
                           line.constData());
    }
    if (change == QLatin1String("join")) {
        // The line end after the first line goes.
        const long end = view.SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, 0UL);
        view.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, static_cast<unsigned long>(end), 1L);
    } else if (change == QLatin1String("narrower")) {
        view.resize(300, 300);
    } else if (change == QLatin1String("zoom")) {
        view.SendScintilla(QsciScintillaBase::SCI_SETZOOM, 10L);
    } else if (change == QLatin1String("font")) {
        view.setFont(larger);
    } else if (change == QLatin1String("lexer font")) {
        view.lexer()->setFont(larger);
    } else if (change == QLatin1String("lexer")) {
        view.setLexer(lexerOf(larger));
    }
    // Queued calls run first, so that a decision about wrapping put off to one has been made;
    // repaint() then draws at once instead of waiting for the next paint event.
    QVERIFY(test::waitForQueuedCalls());
    view.viewport()->repaint();

    if (wrappedLine < 0) {
        QCOMPARE(view.wrapMode(), QsciScintilla::WrapNone);
        // Shown as a wrapped view is: no scroll bar to scroll sideways.
        QVERIFY(!view.horizontalScrollBar()->isVisible());
        return;
    }
    // Shown on more than one line of the view, as Scintilla wraps it.
    QTRY_VERIFY(view.SendScintilla(QsciScintillaBase::SCI_WRAPCOUNT, static_cast<unsigned long>(wrappedLine)) > 1);
}

void tst_CodeTextView::aLoadedDocumentIsSwitchedInByATurnOfItsOwn_data()
{
    // What happens between the worker's end and the switch's turn.
    QTest::addColumn<QString>("meanwhile");
    // The names the callbacks record, in order. An empty list means that no callback may run at
    // all.
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("nothing") << QString() << QStringList{QStringLiteral("first")};
    QTest::newRow("dropped") << QStringLiteral("drop") << QStringList{};
    QTest::newRow("loaded again") << QStringLiteral("again") << QStringList{QStringLiteral("second")};
    QTest::newRow("view closed") << QStringLiteral("close") << QStringList{};
}

void tst_CodeTextView::aLoadedDocumentIsSwitchedInByATurnOfItsOwn()
{
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, shown);
    const QString first = QStringLiteral("let first = 1\n").repeated(5000);
    const QString second = QStringLiteral("let second = 2\n").repeated(5000);
    auto view = std::make_unique<CodeTextView>();
    view->resize(400, 300);
    view->show();
    QStringList loads;
    // A load reported as incomplete would add an empty string, so loads can tell such a report
    // from a callback that was never called.
    QVERIFY(view->loadInBackground(first, [&](bool complete) { loads.append(complete ? QStringLiteral("first") : QString()); }));
    // The worker's part done and its end delivered: the switch waits for a turn.
    QThreadPool::globalInstance()->waitForDone();
    // Delivers what the worker posted but, unlike running the event loop, fires no timers. That
    // leaves the state in between open to view: an empty document and one switch pending.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(view->length(), 0);
    QVERIFY(loads.isEmpty());
    QCOMPARE(SliceScheduler::shared().pendingCount(), 1);

    // Each case acts while the first load's switch is pending. For "again" the second load takes
    // its place and the first callback must stay silent; for "close" the view is destroyed with
    // the switch still queued.
    if (meanwhile == QLatin1String("drop"))
        view->dropBackgroundLoad();
    else if (meanwhile == QLatin1String("again"))
        QVERIFY(view->loadInBackground(second, [&](bool complete) { loads.append(complete ? QStringLiteral("second") : QString()); }));
    else if (meanwhile == QLatin1String("close"))
        view.reset();
    if (shown.isEmpty()) {
        // The scheduler is shared by the whole process, so an abandoned switch has to leave its
        // queue, or the next data row would not find the count of 1 it starts from.
        QTRY_COMPARE(SliceScheduler::shared().pendingCount(), 0);
        QCOMPARE(loads, QStringList{});
        // After "close" there is no view left to ask. After "drop" there is, and it has to stay
        // empty.
        if (view)
            QCOMPARE(view->length(), 0);
        return;
    }
    QTRY_COMPARE(loads, shown);
    // The whole text is compared, so a document that was switched in before it was complete would
    // fail here.
    QCOMPARE(view->text(), meanwhile == QLatin1String("again") ? second : first);
}

DOVERAZ_TEST_MAIN(tst_CodeTextView)
#include "tst_CodeTextView.moc"
