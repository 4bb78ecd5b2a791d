#include "support/TestMain.h"

#include "Doveraz/Editor/SwiftSyntaxTree.h"

#include <QRandomGenerator>

using namespace doveraz;

Q_DECLARE_METATYPE(doveraz::TokenClass)

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("DOVERAZ_TEST_DATA") + QStringLiteral("/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The classes of the bytes of the first occurrence of needle (after from).
QByteArray classesOf(const SwiftSyntaxTree &tree, const QByteArray &needle, qsizetype from = 0)
{
    const qsizetype at = tree.text().indexOf(needle, from);
    if (at < 0)
        return "missing";
    return tree.tokenClasses(at, at + needle.size());
}

QByteArray all(TokenClass tokenClass, qsizetype count)
{
    return QByteArray(count, char(tokenClass));
}

// One edit: removed bytes at at replaced by inserted; at -1 sets inserted as
// a new text.
struct Edit
{
    qsizetype at = 0;
    qsizetype removed = 0;
    QByteArray inserted;
};

QList<qsizetype> lineStarts(const SwiftSyntaxTree &tree)
{
    QList<qsizetype> starts;
    for (int line = 0; line < tree.lineCount(); ++line)
        starts.append(tree.lineStart(line));
    return starts;
}

} // namespace

Q_DECLARE_METATYPE(Edit)

class tst_SwiftSyntaxTree : public QObject
{
    Q_OBJECT

private slots:
    void classesOfFixture_data();
    void classesOfFixture();
    void matchPredicateDecidesByText();
    void keywordsAreWholeWords_data();
    void keywordsAreWholeWords();
    void editsMatchAFreshParse();
    void randomEditsOfARealFileMatchAFreshParse_data();
    void randomEditsOfARealFileMatchAFreshParse();
    void rawStringWithManyHashesEnds();
    void textThatParsesWithoutEndGivesUp();
    void editThatMakesTextParseWithoutEndGivesUp();
    void quickParsesInARowEndBeforeTheirLimit();
    void detachedParseIsAdoptedAfterLaterEdits_data();
    void detachedParseIsAdoptedAfterLaterEdits();
    void repaintingWhatAnAdoptedParseReportsShowsItsClasses();
    void keystrokeTrialLeavesTheParseAsItIs_data();
    void keystrokeTrialLeavesTheParseAsItIs();
    void errorLeftByAnIncrementalReparseIsProvisional();
    void editReportsOnlyWhatChanged();
    void multiByteTextKeepsBytePositions();
    void foldsFollowBlocks();
};

void tst_SwiftSyntaxTree::classesOfFixture_data()
{
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<TokenClass>("expected");
    QTest::newRow("import keyword") << QByteArray("import") << TokenClass::keyword;
    QTest::newRow("struct keyword") << QByteArray("struct") << TokenClass::keyword;
    QTest::newRow("let keyword") << QByteArray("let") << TokenClass::keyword;
    QTest::newRow("func keyword") << QByteArray("func") << TokenClass::keyword;
    QTest::newRow("return keyword") << QByteArray("return") << TokenClass::keyword;
    QTest::newRow("type name") << QByteArray("String") << TokenClass::type;
    QTest::newRow("function name") << QByteArray("greeting") << TokenClass::command;
    QTest::newRow("called function") << QByteArray("print") << TokenClass::command;
    QTest::newRow("number") << QByteArray("42") << TokenClass::number;
    QTest::newRow("string text") << QByteArray("Hello, ") << TokenClass::string;
    QTest::newRow("string quote") << QByteArray("\"Ada\"") << TokenClass::string;
    QTest::newRow("doc comment") << QByteArray("/// Says hello to someone.") << TokenClass::comment;
    QTest::newRow("line comment") << QByteArray("// Builds the text.") << TokenClass::comment;
    QTest::newRow("block comment") << QByteArray("/* A block comment\n   over two lines */") << TokenClass::comment;
}

void tst_SwiftSyntaxTree::classesOfFixture()
{
    QFETCH(QByteArray, needle);
    QFETCH(TokenClass, expected);
    SwiftSyntaxTree tree;
    tree.setText(fixture(QStringLiteral("Greeter.swift")));
    QCOMPARE(classesOf(tree, needle), all(expected, needle.size()));
}

void tst_SwiftSyntaxTree::matchPredicateDecidesByText()
{
    // "SomeType.member": the receiver is a type only when it starts with a capital.
    SwiftSyntaxTree tree;
    tree.setText("let a = Greeter.shared\nlet b = greeter.shared\n");
    QCOMPARE(classesOf(tree, "Greeter"), all(TokenClass::type, 7));
    QCOMPARE(classesOf(tree, "greeter"), all(TokenClass::variable, 7));
}

void tst_SwiftSyntaxTree::keywordsAreWholeWords_data()
{
    // Prose read as Swift: where a keyword may come and a name may not, the
    // grammar reads the keyword out of a longer word; recovering from an
    // error, it reads a name out of the rest of a word it skips into.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("word");
    // Per byte of word: 'k' keyword, 'c' another colour, '.' plain.
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("let in letters") << QByteArray("The default value is cased; switch to letters.\n")
                                    << QByteArray("letters") << QByteArray(".......");
    QTest::newRow("let alone") << QByteArray("let letters = 1\n") << QByteArray("let ") << QByteArray("kkk.");
    QTest::newRow("name after let") << QByteArray("let letters = 1\n") << QByteArray("letters")
                                    << QByteArray("ccccccc");
    const QByteArray readme("# hello\n\nPrints a greeting. Build and run it with `./build.sh`.\n");
    QTest::newRow("fore in before") << readme + "Typed just before quitting.\n" << QByteArray("before")
                                    << QByteArray("......");
}

void tst_SwiftSyntaxTree::keywordsAreWholeWords()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, expected);
    SwiftSyntaxTree tree;
    tree.setText(text);
    QByteArray colours = classesOf(tree, word);
    for (char &c : colours)
        c = c == char(TokenClass::keyword) ? 'k' : c == char(TokenClass::plain) ? '.' : 'c';
    QCOMPARE(colours, expected);
}

void tst_SwiftSyntaxTree::editsMatchAFreshParse()
{
    // Random insertions and deletions, including ones that open strings and
    // comments: the incrementally kept tree must colour like a fresh parse, and
    // every byte outside the reported ranges must keep its old class (the
    // editor repaints only those ranges).
    const QByteArray pieces[] = {"\"", "/*", "*/", "//", "\n", "{", "}", "let x = 1", "func f() {}", " ", "é", "Greeter."};
    SwiftSyntaxTree tree;
    tree.setText(fixture(QStringLiteral("Greeter.swift")));
    QRandomGenerator random(7);
    for (int step = 0; step < 200; ++step) {
        const qsizetype size = tree.text().size();
        const QByteArray before = tree.tokenClasses(0, size);
        qsizetype at = random.bounded(int(size + 1));
        while (at > 0 && at < size && (uchar(tree.text()[at]) & 0xC0) == 0x80)
            --at; // keep UTF-8 characters whole, as the editor does
        qsizetype removed = 0;
        QByteArray inserted;
        if (random.bounded(3) == 0 && at < size) {
            qsizetype end = std::min(size, at + 1 + random.bounded(6));
            while (end < size && (uchar(tree.text()[end]) & 0xC0) == 0x80)
                ++end;
            removed = end - at;
        } else {
            inserted = pieces[random.bounded(int(std::size(pieces)))];
        }
        const QList<SwiftSyntaxTree::ByteRange> ranges = tree.edit(at, removed, inserted);
        const QByteArray after = tree.tokenClasses(0, tree.text().size());

        SwiftSyntaxTree fresh;
        fresh.setText(tree.text());
        QCOMPARE(after, fresh.tokenClasses(0, fresh.text().size()));

        QByteArray kept = before;
        kept.replace(at, removed, QByteArray(inserted.size(), '?'));
        for (const SwiftSyntaxTree::ByteRange &range : ranges)
            kept.replace(range.start, range.end - range.start, after.mid(range.start, range.end - range.start));
        QVERIFY2(kept == after, qPrintable(QStringLiteral("step %1: a change outside the reported ranges").arg(step)));
    }
}

// An edit's report is complete when every byte whose class changed lies in
// one of the returned ranges (the editor repaints only those).
QString unreportedChange(const QByteArray &before, const QByteArray &after, qsizetype at, qsizetype removed,
                         qsizetype inserted, const QList<SwiftSyntaxTree::ByteRange> &ranges)
{
    QByteArray kept = before;
    kept.replace(at, removed, QByteArray(inserted, '?'));
    for (const SwiftSyntaxTree::ByteRange &range : ranges)
        kept.replace(range.start, range.end - range.start, after.mid(range.start, range.end - range.start));
    for (qsizetype i = 0; i < after.size(); ++i) {
        if (kept[i] != after[i])
            return QStringLiteral("byte %1 changed class outside the reported ranges").arg(i);
    }
    return {};
}

void tst_SwiftSyntaxTree::randomEditsOfARealFileMatchAFreshParse_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QList<Edit>>("edits");
    QTest::addColumn<int>("randomSteps");

    // Unbalanced quotes, triple quotes, braces and comments recolour text far
    // from the edit.
    QTest::newRow("TaskStore.swift, seeded random edits")
        << fixture(QStringLiteral("TaskStore.swift")) << QList<Edit>{} << 400;

    // After a raw string's interpolation ("#\"a\\#(") the grammar's scanner
    // kept its count of '#' into later lexing, where it should start from
    // nothing: a directive above read otherwise in a reparse than in a fresh
    // parse, and so did the next text the same tree parsed.
    const QByteArray openInterpolation = "let s = #\"a\\#(b";
    QTest::newRow("space before #if, raw interpolation below")
        << "#if X\nlet a = 1\n#endif\n" + openInterpolation << QList<Edit>{{0, 0, " "}} << 0;
    QTest::newRow("space before #warning, raw interpolation below")
        << "#warning(\"w\")\n" + openInterpolation << QList<Edit>{{0, 0, " "}} << 0;
    QTest::newRow("#if typed above a raw interpolation")
        << openInterpolation << QList<Edit>{{0, 0, "#if X\n#endif\n"}} << 0;
    QTest::newRow("two-# raw string typed above another")
        << QByteArray("let s = ##\"a\\##(b") << QList<Edit>{{0, 0, "let t = #\"x\"#\n"}} << 0;
    QTest::newRow("a new text after a raw interpolation")
        << openInterpolation << QList<Edit>{{-1, 0, "#a\nlet n = 1\n"}} << 0;
    // The fuzz target's finding, as it found it: with the scanner's state
    // read from past its allocation, "#a" lexed differently in the reparse.
    QTest::newRow("fuzz finding: unallocated scanner state")
        << QByteArray("import Foundation\n\n/// Says\x05\x00"
                      "ello tt/* A block comment\n   over two lines *\xff\xff\xff\xff\xff\xff\xff\xff\xff\xffreeter.gre~\n"
                      "tinsct g())\ns */\nlet greetF\x00\x00\x00\x00\x00\x00\x00"
                      "er = Greeter(\x80#a\x00`name: \xff\xff\xff\xff\xff\xff\xff\xffreeter.gre~\ntinsc\xffsct g())\n"
                      "\x00\x00\x00\x00\x00\x00\x00\x00tring\n .gre~\ntinsct g())\n\xff\xff\xff\xff\xff\xff\xff\xff\xffreeter.gre~\n"
                      "tinsct g())\ne: \xff\xff\xff\xff\xff\xff\xff\xffreeter.gre~\ntinsct g())\n"
                      "\x00\x00\x00\x00\x00\x00\x00\x00tring\n .gre~\ntinsct g())\n\xff\xff\xff\xff\xff\xff\xff\xff\xffreeter.gr",
                      341)
        << QList<Edit>{{209, 10, "insc"}, {244, 7, "))\n"}} << 0;
}

void tst_SwiftSyntaxTree::randomEditsOfARealFileMatchAFreshParse()
{
    // The row's edits, then seeded random ones; after each the classes equal
    // a fresh parse's, and every changed byte is reported for repainting.
    QFETCH(QByteArray, original);
    QFETCH(QList<Edit>, edits);
    QFETCH(int, randomSteps);
    const QByteArray pieces[] = {"\"", "\"\"\"", "{", "}", "//", "\n", "/*", "\\(", ")"};
    SwiftSyntaxTree tree;
    tree.setText(original);
    QRandomGenerator random(20240611);
    for (int step = 0; step < edits.size() + randomSteps; ++step) {
        const bool randomStep = step >= edits.size();
        if (randomStep && (step - edits.size()) % 100 == 0)
            tree.setText(original); // keep the file recognisable
        const qsizetype size = tree.text().size();
        const QByteArray before = tree.tokenClasses(0, size);
        Edit edit;
        if (!randomStep) {
            edit = edits[step];
        } else {
            edit.at = random.bounded(int(size + 1));
            if (random.bounded(3) == 0)
                edit.removed = std::min<qsizetype>(size - edit.at, 1 + random.bounded(12));
            else
                edit.inserted = pieces[random.bounded(int(std::size(pieces)))];
        }
        if (edit.at < 0) {
            tree.setText(edit.inserted);
        } else {
            const QList<SwiftSyntaxTree::ByteRange> ranges = tree.edit(edit.at, edit.removed, edit.inserted);
            const QString missed = unreportedChange(before, tree.tokenClasses(0, tree.text().size()), edit.at,
                                                    edit.removed, edit.inserted.size(), ranges);
            QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("step %1: %2").arg(step).arg(missed)));
        }
        QVERIFY(tree.hasTree());

        SwiftSyntaxTree fresh;
        fresh.setText(tree.text());
        QVERIFY2(tree.tokenClasses(0, tree.text().size()) == fresh.tokenClasses(0, fresh.text().size()),
                 qPrintable(QStringLiteral("step %1: classes differ from a fresh parse").arg(step)));
        // The lines follow the edits as a new index of the text finds them.
        QVERIFY2(lineStarts(tree) == lineStarts(fresh),
                 qPrintable(QStringLiteral("step %1: line starts differ from the text's").arg(step)));
    }
}

// tree-sitter 0.20.7's Swift grammar never finishes parsing this text (its
// memory grows without bound); the editor must not hang on it.
const QByteArray endlessText("{var``:n{k.s");

void tst_SwiftSyntaxTree::rawStringWithManyHashesEnds()
{
    // The count of '#' once came back from the scanner's saved state as
    // signed bytes: from 128 on, an interpolated raw string never ended.
    const QByteArray hashes(128, '#');
    SwiftSyntaxTree tree;
    tree.setText("let s = " + hashes + "\"a\\" + hashes + "(b)c\"" + hashes + "\nlet t = 2\n");
    QCOMPARE(classesOf(tree, "let t"), all(TokenClass::keyword, 3) + char(TokenClass::plain) + char(TokenClass::variable));
}

void tst_SwiftSyntaxTree::textThatParsesWithoutEndGivesUp()
{
    QCOMPARE(endlessText.size(), 12);
    SwiftSyntaxTree tree;
    tree.setTimeLimit(std::chrono::milliseconds(200));
    tree.setText(endlessText);
    QVERIFY(!tree.hasTree());
    QCOMPARE(tree.text(), endlessText);
    QCOMPARE(tree.tokenClasses(0, endlessText.size()), all(TokenClass::plain, endlessText.size()));
    QCOMPARE(tree.folds(0, 0).size(), 1);

    // The next edit tries again, and a text that parses brings the tree back
    // with all of it reported.
    const QList<SwiftSyntaxTree::ByteRange> ranges = tree.edit(0, endlessText.size(), "let n = 1\n");
    QVERIFY(tree.hasTree());
    QCOMPARE(ranges, (QList<SwiftSyntaxTree::ByteRange>{{0, 10}}));
    QCOMPARE(classesOf(tree, "let"), all(TokenClass::keyword, 3));
}

void tst_SwiftSyntaxTree::editThatMakesTextParseWithoutEndGivesUp()
{
    SwiftSyntaxTree tree;
    tree.setTimeLimit(std::chrono::milliseconds(200));
    const QByteArray good = "let a = 1\n{var``:n{k.";
    tree.setText(good);
    QVERIFY(tree.hasTree());
    // Typing the last letter makes the second line the endless text.
    const QList<SwiftSyntaxTree::ByteRange> ranges = tree.edit(good.size(), 0, "s");
    QVERIFY(!tree.hasTree());
    QCOMPARE(tree.text(), "let a = 1\n" + endlessText);
    // Only the edited line is to be shown plain; the first keeps its styles.
    QCOMPARE(ranges, (QList<SwiftSyntaxTree::ByteRange>{{10, 22}}));
    // Deleting it again parses from the last good tree.
    tree.edit(good.size(), 1, {});
    QVERIFY(tree.hasTree());
    QCOMPARE(classesOf(tree, "let"), all(TokenClass::keyword, 3));
}

void tst_SwiftSyntaxTree::quickParsesInARowEndBeforeTheirLimit()
{
    // Each parse ends, and gives back its time limit, while the thread that
    // watches the limits still waits for it; the next parse wakes that thread.
    // (It once read the given-back limit after waking: the asan preset sees it.)
    SwiftSyntaxTree tree;
    for (int i = 0; i < 50; ++i) {
        const QByteArray text = "let x" + QByteArray::number(i) + " = " + QByteArray::number(i) + "\n";
        tree.setText(text);
        QCOMPARE(tree.tokenClasses(0, text.size()).size(), text.size());
        QCOMPARE(classesOf(tree, "let"), all(TokenClass::keyword, 3));
    }
}

void tst_SwiftSyntaxTree::detachedParseIsAdoptedAfterLaterEdits_data()
{
    // typed: inserted at the top before the detached parse starts (as an
    // edit left for it); during: inserted after that while it runs.
    QTest::addColumn<bool>("parsedBefore");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QList<QByteArray>>("during");
    // Whether the adopted tree reports less than the whole text as changed.
    QTest::addColumn<bool>("reportsPart");
    QTest::newRow("from nothing") << false << QByteArray() << QList<QByteArray>{"let s = \"", "x\"\n"} << false;
    QTest::newRow("from the edited tree")
        << true << QByteArray("let t = 1\n") << QList<QByteArray>{"let s = \"", "x\"\n"} << true;
    // The text typed before the parse left an error: it parsed the whole text anew.
    QTest::newRow("from the edited tree, to a syntax error")
        << true << QByteArray("let s = \"") << QList<QByteArray>{"x", "\"\n"} << false;
}

void tst_SwiftSyntaxTree::detachedParseIsAdoptedAfterLaterEdits()
{
    QFETCH(bool, parsedBefore);
    QFETCH(QByteArray, typed);
    QFETCH(QList<QByteArray>, during);
    QFETCH(bool, reportsPart);
    const QByteArray text = fixture(QStringLiteral("TaskStore.swift"));
    SwiftSyntaxTree tree;
    tree.setText(text, parsedBefore ? SwiftSyntaxTree::Reparse::now : SwiftSyntaxTree::Reparse::later);
    QCOMPARE(tree.hasTree(), parsedBefore);
    // The classes the editor shows meanwhile: the tree's, moved with the
    // edits; the edited bytes ('?') are painted again anyway.
    QByteArray shown = tree.tokenClasses(0, text.size());
    if (!typed.isEmpty()) {
        tree.edit(0, 0, typed, SwiftSyntaxTree::Reparse::later);
        shown.insert(0, QByteArray(typed.size(), '?'));
    }
    QVERIFY(!tree.hasTree());
    // An exact tree edited to the text lets the parse start from it.
    const SwiftSyntaxTree::DetachedStart start = tree.detachedStart();
    QCOMPARE(bool(start.tree), parsedBefore);
    QCOMPARE(start.text, tree.text());
    const SwiftSyntaxTree::DetachedParse parse =
        SwiftSyntaxTree::parseDetached(start, SwiftSyntaxTree::defaultParseTimeLimit);
    QVERIFY(parse.tree);
    // Typed while the parse ran.
    qsizetype at = typed.size();
    for (const QByteArray &piece : during) {
        tree.edit(at, 0, piece, SwiftSyntaxTree::Reparse::later);
        shown.insert(at, QByteArray(piece.size(), '?'));
        at += piece.size();
    }
    const std::optional<QList<SwiftSyntaxTree::ByteRange>> changed = tree.adopt(parse);
    QVERIFY(changed);
    QVERIFY(tree.hasTree());
    QVERIFY(!tree.isProvisional());
    SwiftSyntaxTree fresh;
    fresh.setText(tree.text());
    const QByteArray classes = tree.tokenClasses(0, tree.text().size());
    QCOMPARE(classes, fresh.tokenClasses(0, fresh.text().size()));
    // Every byte shown in another class than it has now is reported.
    qsizetype reported = 0;
    QByteArray unreported = shown;
    for (const SwiftSyntaxTree::ByteRange &range : *changed) {
        reported += range.end - range.start;
        unreported.replace(range.start, range.end - range.start, classes.mid(range.start, range.end - range.start));
    }
    for (qsizetype i = 0; i < classes.size(); ++i) {
        if (unreported[i] != '?')
            QVERIFY2(unreported[i] == classes[i], qPrintable(QStringLiteral("byte %1 changed unreported").arg(i)));
    }
    QCOMPARE(reported < classes.size(), reportsPart);
    // A parse of a text replaced since is refused.
    SwiftSyntaxTree other;
    other.setText("let a = 1\n", SwiftSyntaxTree::Reparse::later);
    const auto stale = SwiftSyntaxTree::parseDetached(other.text(), other.revision(), SwiftSyntaxTree::defaultParseTimeLimit);
    other.setText("let b = 2\n", SwiftSyntaxTree::Reparse::later);
    QVERIFY(!other.adopt(stale));
    QVERIFY(!other.hasTree());
}

void tst_SwiftSyntaxTree::repaintingWhatAnAdoptedParseReportsShowsItsClasses()
{
    // As the editor keeps a large text: edits are not reparsed (their lines
    // are painted plain), a parse on a worker starts from the tree shown,
    // more edits come while it runs, and when it is adopted only what it
    // reports and what was painted plain is painted again. What is shown
    // must then be what the tree gives, which is what a fresh parse gives.
    // Lines that keep the code valid first, put at the start of a line (an
    // exact incremental parse reports what changed); then pieces anywhere that
    // open strings, comments and blocks (a parse that meets an error parses
    // the whole text, and all of it is reported).
    const QList<QByteArray> benign = {"\n", "// note\n", "let q = 1\n"};
    const QList<QByteArray> disruptive = {"\"", "/*", "*/", "//", "\n", "{", "}", "let x = 1", "func f() {}", "Greeter."};
    const QList<QByteArray> *pieces = &benign;
    SwiftSyntaxTree tree;
    tree.setText(fixture(QStringLiteral("TaskStore.swift")));
    QByteArray shown = tree.tokenClasses(0, tree.text().size());
    QByteArray plain(shown.size(), '.'); // 'p': painted plain since the last tree
    QRandomGenerator random(11);
    const auto edit = [&](qsizetype at, qsizetype removed, const QByteArray &inserted) {
        const QList<SwiftSyntaxTree::ByteRange> ranges = tree.edit(at, removed, inserted, SwiftSyntaxTree::Reparse::later);
        shown.replace(at, removed, QByteArray(inserted.size(), char(TokenClass::plain)));
        plain.replace(at, removed, QByteArray(inserted.size(), 'p'));
        for (const SwiftSyntaxTree::ByteRange &range : ranges) {
            shown.replace(range.start, range.end - range.start, QByteArray(range.end - range.start, char(TokenClass::plain)));
            plain.replace(range.start, range.end - range.start, QByteArray(range.end - range.start, 'p'));
        }
    };
    const auto editAtRandom = [&] {
        const qsizetype size = tree.text().size();
        qsizetype at = random.bounded(int(size + 1));
        if (pieces == &benign)
            at = tree.lineStart(tree.lineAt(at));
        const qsizetype removed =
            pieces == &disruptive && random.bounded(3) == 0 ? std::min<qsizetype>(size - at, 1 + random.bounded(6)) : 0;
        const QByteArray inserted = removed ? QByteArray() : pieces->at(random.bounded(int(pieces->size())));
        edit(at, removed, inserted);
    };
    // A few lines commented out (both ends typed before the parse): lines
    // no edit touched change class.
    const auto commentOutAtRandom = [&] {
        const int first = random.bounded(tree.lineCount() - 10);
        const int last = first + 3 + random.bounded(6);
        edit(tree.lineStart(last), 0, "*/\n");
        edit(tree.lineStart(first), 0, "/*\n");
    };
    int reportedPart = 0;
    for (int round = 0; round < 40; ++round) {
        if (round == 20)
            pieces = &disruptive;
        if (pieces == &benign && round % 2 == 1)
            commentOutAtRandom();
        for (int i = random.bounded(3); i >= 0; --i)
            editAtRandom();
        QVERIFY(!tree.hasTree());
        const SwiftSyntaxTree::DetachedParse parse =
            SwiftSyntaxTree::parseDetached(tree.detachedStart(), SwiftSyntaxTree::defaultParseTimeLimit);
        for (int i = random.bounded(3) - 1; i >= 0; --i)
            editAtRandom();
        const std::optional<QList<SwiftSyntaxTree::ByteRange>> changed = tree.adopt(parse);
        if (!changed)
            continue;
        const QByteArray classes = tree.tokenClasses(0, tree.text().size());
        qsizetype reported = 0;
        for (const SwiftSyntaxTree::ByteRange &range : *changed) {
            shown.replace(range.start, range.end - range.start, classes.mid(range.start, range.end - range.start));
            reported += range.end - range.start;
        }
        for (qsizetype i = 0; i < plain.size(); ++i) {
            if (plain[i] == 'p')
                shown[i] = classes[i];
        }
        plain.fill('.');
        reportedPart += reported < classes.size();
        QVERIFY2(shown == classes, qPrintable(QStringLiteral("round %1: shown classes differ from the tree's").arg(round)));
        if (!tree.isProvisional()) {
            SwiftSyntaxTree fresh;
            fresh.setText(tree.text());
            QCOMPARE(classes, fresh.tokenClasses(0, fresh.text().size()));
        }
        // The next edits leave no tree again.
    }
    QVERIFY2(reportedPart >= 3, qPrintable(QString::number(reportedPart)));
}

void tst_SwiftSyntaxTree::keystrokeTrialLeavesTheParseAsItIs_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("fromTree");
    const QByteArray file = fixture(QStringLiteral("TaskStore.swift"));
    QTest::newRow("from no tree") << file << false;
    // The middle byte, which the trial replaces by itself, ends a line.
    const QByteArray firstLine = file.left(file.indexOf('\n') + 1);
    QTest::newRow("from no tree, a line's end in the middle") << firstLine + QByteArray(firstLine.size() - 2, ' ') + '\n' << false;
    QTest::newRow("from a tree: no trial") << file << true;
}

// The trial times a keystroke's reparse on a copy of the parsed tree: what
// the parse hands over is the whole text's parse all the same.
void tst_SwiftSyntaxTree::keystrokeTrialLeavesTheParseAsItIs()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, fromTree);
    const std::chrono::microseconds trialLimit = SwiftSyntaxTree::defaultParseTimeLimit;
    SwiftSyntaxTree tree;
    tree.setText(text, fromTree ? SwiftSyntaxTree::Reparse::now : SwiftSyntaxTree::Reparse::later);
    const qsizetype at = text.size() / 3;
    tree.edit(at, 0, "x", SwiftSyntaxTree::Reparse::later);
    QVERIFY(!tree.hasTree());
    SwiftSyntaxTree::DetachedStart start = tree.detachedStart();
    QCOMPARE(bool(start.tree), fromTree);
    start.keystrokeTrialLimit = trialLimit;
    const SwiftSyntaxTree::DetachedParse parse =
        SwiftSyntaxTree::parseDetached(start, SwiftSyntaxTree::defaultParseTimeLimit);
    QVERIFY(parse.tree);
    QCOMPARE(bool(parse.keystrokeTrialTime), !fromTree);
    if (parse.keystrokeTrialTime)
        QVERIFY(*parse.keystrokeTrialTime < trialLimit);
    QVERIFY(tree.adopt(parse));
    SwiftSyntaxTree fresh;
    fresh.setText(tree.text());
    QCOMPARE(tree.tokenClasses(0, tree.text().size()), fresh.tokenClasses(0, fresh.text().size()));
}

void tst_SwiftSyntaxTree::errorLeftByAnIncrementalReparseIsProvisional()
{
    // As the editor edits a text too large to parse whole at once: an edit
    // that leaves a syntax error keeps its incremental tree, which styles the
    // text at once, until a detached parse of the whole text is adopted.
    const QByteArray original = fixture(QStringLiteral("TaskStore.swift"));
    const auto incremental = SwiftSyntaxTree::Reparse::incremental;
    const auto limit = SwiftSyntaxTree::defaultParseTimeLimit;
    const auto freshClasses = [](const QByteArray &text) {
        SwiftSyntaxTree fresh;
        fresh.setText(text);
        return fresh.tokenClasses(0, text.size());
    };
    SwiftSyntaxTree tree;
    tree.setText(original);
    const qsizetype guardAt = original.indexOf("guard !tags");
    tree.edit(guardAt, 0, "a", incremental); // "aguard !tags…"
    QVERIFY(tree.hasTree());
    QVERIFY(tree.isProvisional());
    QCOMPARE(classesOf(tree, "import Combine"), all(TokenClass::keyword, 6) + char(TokenClass::plain) + all(TokenClass::variable, 7));

    // Typed while the whole text was parsed: a string opened at the top, which
    // leaves an error again once the parse is brought up to the text.
    const SwiftSyntaxTree::DetachedParse first = SwiftSyntaxTree::parseDetached(tree.text(), tree.revision(), limit);
    tree.edit(0, 0, "\"", incremental);
    QVERIFY(tree.adopt(first));
    QVERIFY(tree.isProvisional());
    const SwiftSyntaxTree::DetachedParse second = SwiftSyntaxTree::parseDetached(tree.text(), tree.revision(), limit);
    QVERIFY(tree.adopt(second));
    QVERIFY(!tree.isProvisional());
    QCOMPARE(tree.tokenClasses(0, tree.text().size()), freshClasses(tree.text()));
    QVERIFY(!tree.adopt(second)); // exact already

    // Mending the errors makes it exact without a detached parse.
    tree.edit(0, 1, {}, incremental);
    QVERIFY(tree.isProvisional());
    tree.edit(guardAt, 1, {}, incremental);
    QVERIFY(!tree.isProvisional());
    QCOMPARE(tree.text(), original);
    QCOMPARE(tree.tokenClasses(0, original.size()), freshClasses(original));
}

void tst_SwiftSyntaxTree::editReportsOnlyWhatChanged()
{
    SwiftSyntaxTree tree;
    const QByteArray text = fixture(QStringLiteral("Greeter.swift"));
    tree.setText(text);

    // A letter inside a comment: only that line.
    const qsizetype inComment = text.indexOf("Builds") + 1;
    QList<SwiftSyntaxTree::ByteRange> ranges = tree.edit(inComment, 0, "x");
    QCOMPARE(ranges.size(), 1);
    QCOMPARE(ranges.first().start, tree.lineStart(tree.lineAt(inComment)));
    QCOMPARE(ranges.first().end, tree.lineStart(tree.lineAt(inComment) + 1));

    // Closing a string early (and opening another) changes the rest of its
    // line, and only that.
    const qsizetype split = tree.text().indexOf("\\(name)");
    ranges = tree.edit(split, 0, "\" + \"");
    QCOMPARE(ranges.size(), 1);
    QCOMPARE(ranges.first().start, tree.lineStart(tree.lineAt(split)));
    QCOMPARE(ranges.first().end, tree.lineStart(tree.lineAt(split) + 1));

    // A quote that leaves a string open is a syntax error: the tree is parsed
    // anew and all of the text is reported.
    const qsizetype quote = tree.text().indexOf("Hello, ");
    ranges = tree.edit(quote, 0, "\"");
    QCOMPARE(ranges, (QList<SwiftSyntaxTree::ByteRange>{{0, tree.text().size()}}));
}

void tst_SwiftSyntaxTree::multiByteTextKeepsBytePositions()
{
    SwiftSyntaxTree tree;
    tree.setText("let é = \"ü\" // ß\nlet n = 1\n");
    QCOMPARE(classesOf(tree, "\"\xc3\xbc\""), all(TokenClass::string, 4));
    QCOMPARE(classesOf(tree, "// \xc3\x9f"), all(TokenClass::comment, 5));
    QCOMPARE(classesOf(tree, "1"), all(TokenClass::number, 1));
    // An edit after the multi-byte characters lands on the right bytes.
    const qsizetype at = tree.text().indexOf("1");
    tree.edit(at, 1, "\"two\"");
    QCOMPARE(classesOf(tree, "\"two\""), all(TokenClass::string, 5));
}

void tst_SwiftSyntaxTree::foldsFollowBlocks()
{
    SwiftSyntaxTree tree;
    tree.setText("struct A {\n    func f() {\n        g()\n    }\n}\nlet x = 1\n");
    const QList<SwiftSyntaxTree::LineFold> folds = tree.folds(0, 5);
    QCOMPARE(folds.size(), 6);
    QVERIFY(folds[0].header);
    QCOMPARE(folds[0].depth, 0);
    QVERIFY(folds[1].header);
    QCOMPARE(folds[1].depth, 1);
    QCOMPARE(folds[2].depth, 2);
    QCOMPARE(folds[3].depth, 2);
    QCOMPARE(folds[4].depth, 1);
    QCOMPARE(folds[5].depth, 0);
    QVERIFY(!folds[5].header);
    // A window into the middle still counts the folds that enclose it.
    QCOMPARE(tree.folds(2, 2).first().depth, 2);
}

DOVERAZ_TEST_MAIN(tst_SwiftSyntaxTree)
#include "tst_SwiftSyntaxTree.moc"
