/*
 * Checks how UnifiedDiffParser turns unified diff text into rows of kind, text and new-file line
 * number. Two data-driven tests call parse(): one compares row kinds and numbering with fixture
 * files, the other compares small inline diffs with rows flattened to a string by render().
 * parseHunkHeader() is tested on its own for the start pair it returns. The last two tests cover
 * what the rows own: ids unique across parses, and texts that can be changed or kept without
 * touching other rows.
 */
#include "Doveraz/Git/UnifiedDiffParser.h"
#include "support/TestMain.h"

#include <QSet>

using namespace doveraz;

class tst_UnifiedDiffParser : public QObject
{
    Q_OBJECT

private slots:
    void realGitDiffs_data();
    void realGitDiffs();
    void rules_data();
    void rules();
    void parseHunkHeader_data();
    void parseHunkHeader();
    void everyRowHasItsOwnId();
    void rowTextsAreStringsOfTheirOwn();
};

// One letter per row kind, so a whole diff's shape fits in one table cell.
static QChar kindLetter(DiffRow::Kind kind)
{
    switch (kind) {
    case DiffRow::Kind::header: return u'h';
    case DiffRow::Kind::hunkHeader: return u'@';
    case DiffRow::Kind::context: return u'c';
    case DiffRow::Kind::addition: return u'+';
    case DiffRow::Kind::deletion: return u'-';
    }
    // No default case above, so a compiler can warn when a kind is added. A value outside the enum
    // gives '?', which matches no expected shape.
    return u'?';
}

static QString render(const QList<DiffRow> &rows)
{
    QStringList parts;
    for (const DiffRow &row : rows) {
        const bool isHeader = row.kind == DiffRow::Kind::header || row.kind == DiffRow::Kind::hunkHeader;
        if (isHeader != row.rawMarker.has_value() || (isHeader && *row.rawMarker != row.text))
            return QStringLiteral("bad raw marker on ") + row.text;
        parts << kindLetter(row.kind) + (row.lineNumber ? QString::number(*row.lineNumber) : QString())
                     + (isHeader ? QString() : QStringLiteral(":") + row.text);
    }
    return parts.join(u'|');
}

static QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("DOVERAZ_TEST_DATA") + QStringLiteral("/fixtures/") + name);
    // Aborts the whole run, since an empty array would be parsed as an empty diff and fail with a
    // misleading mismatch.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

void tst_UnifiedDiffParser::realGitDiffs_data()
{
    // The fixtures are real `git diff HEAD` output; each .new file is the new
    // version of the file, the truth for every line number.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shape");
    QTest::newRow("additions") << "additions" << "hhhh@+ccccc++ccccc+";
    QTest::newRow("deletions") << "deletions" << "hhhh@cc--ccccc-cc";
    // The added line stands before the removed line it pairs with: "-" then "++" in the diff gives
    // the rows "+-+".
    QTest::newRow("several hunks") << "hunks" << "hhhh@c+-ccc@ccc+-+ccc@ccc+ccc";
    QTest::newRow("no newline at end") << "nonewline" << "hhhh@c--h+++h";
    QTest::newRow("deleted file") << "deleted-file" << "hhhhh@--";
    QTest::newRow("binary") << "binary" << "hhh";
    // A removed "-- comment" and added "++ x" lines read "--- …" and "+++ …".
    QTest::newRow("lines that look like file headers") << "comments" << "hhhh@ccc-+-+++ccc";
}

void tst_UnifiedDiffParser::realGitDiffs()
{
    QFETCH(QString, name);
    QFETCH(QString, shape);
    const QList<DiffRow> rows = UnifiedDiffParser::parse(QString::fromUtf8(fixture(name + QStringLiteral(".diff"))));
    QString kinds;
    for (const DiffRow &row : rows)
        kinds += kindLetter(row.kind);
    QCOMPARE(kinds, shape);

    // Its three rows are all headers, so there is no numbered text to compare.
    if (name == QLatin1String("binary"))
        return;
    const QStringList newLines = QString::fromUtf8(fixture(name + QStringLiteral(".new"))).split(u'\n');
    int numbered = 0;
    for (const DiffRow &row : rows) {
        const bool carriesNumber = row.kind == DiffRow::Kind::context || row.kind == DiffRow::Kind::addition;
        // A mismatch returns from the test here, so the dereferences below are reached only with a
        // number present.
        QCOMPARE(row.lineNumber.has_value(), carriesNumber);
        if (!carriesNumber)
            continue;
        ++numbered;
        // Must come before the lookup: numbers start at 1, list indexes at 0, and an index outside
        // the list is an error.
        QVERIFY2(*row.lineNumber >= 1 && *row.lineNumber <= newLines.size(), qPrintable(row.text));
        QCOMPARE(row.text, newLines[*row.lineNumber - 1]);
    }
    QCOMPARE(numbered, shape.count(u'c') + shape.count(u'+'));
}

void tst_UnifiedDiffParser::rules_data()
{
    QTest::addColumn<QString>("diff");
    QTest::addColumn<QString>("rows");
    QTest::newRow("empty text") << "" << "";
    QTest::newRow("final newline ends the last line") << "@@ -1 +1 @@\n x\n" << "@|c1:x";
    QTest::newRow("hunk with pair") << "@@ -1,4 +1,6 @@\n ctx\n\n-old\n+new1\n+new2"
                                    << "@|c1:ctx|c2:|+3:new1|-:old|+4:new2";
    // The addition moves ahead of "b", the removed line directly before it; "a" stays where it
    // was.
    QTest::newRow("only the last removed line pairs") << "@@ -1,2 +1 @@\n-a\n-b\n+c" << "@|-:a|+1:c|-:b";
    // The empty line is a context row numbered 5 from the header, while the newline ending it adds
    // no further row.
    QTest::newRow("removed then empty line") << "@@ -1 +5 @@\n-a\n\n" << "@|-:a|c5:";
    QTest::newRow("arrow in section text") << "@@ -10,2 +20,3 @@ func f() -> Int\n x" << "@|c20:x";
    QTest::newRow("single number range") << "@@ -3 +7 @@\n x" << "@|c7:x";
    QTest::newRow("--- and +++ inside a hunk are content") << "@@ -1 +1 @@\n--- a\n+++ b\n x"
                                                           << "@|+1:++ b|-:-- a|c2:x";
    // Both ranges default to one line, so "-a" and "+b" use up the hunk and the next "---" and
    // "+++" are headers again.
    QTest::newRow("--- and +++ after the hunk's lines are headers")
        << "@@ -1 +1 @@\n-a\n+b\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n x" << "@|+1:b|-:a|h|h|@|c1:x";
    QTest::newRow("hunk of one old and no new line") << "@@ -3 +2,0 @@\n--- x\n--- a/g" << "@|-:-- x|h";
    // The marker row ends the pairing, so the addition stays after "a". One old line is used up
    // but two new ones are still due, hence "+++ b" is content.
    QTest::newRow("no newline marker inside a hunk") << "@@ -1 +1,2 @@\n-a\n\\ No newline at end of file\n+++ b\n+c"
                                                    << "@|-:a|h|+1:++ b|+2:c";
    // The empty line uses one of the two old lines, leaving one for "--- c" to be a deletion.
    QTest::newRow("empty line inside a hunk is context") << "@@ -1,2 +1,2 @@\n\n--- c" << "@|c1:|-:-- c";
    // Without a usable count "--- a" is a header even right after the hunk header, yet the new
    // start 1 still numbers "x".
    QTest::newRow("unreadable count keeps the old rules") << "@@ -1,x +1 @@\n--- a\n x" << "@|h|c1:x";
    QTest::newRow("numbered from 0 before a hunk") << " a\n+b" << "c0:a|+1:b";
    QTest::newRow("no newline marker keeps the count") << "@@ -1 +1 @@\n x\n\\ No newline at end of file\n y"
                                                      << "@|c1:x|h|c2:y";
    QTest::newRow("bad hunk header keeps the count") << "@@ -1 +4 @@\n x\n@@ bogus @@\n y" << "@|c4:x|@|c5:y";
    // Beyond the 64-bit range the header is unreadable; at its edge the count stops.
    QTest::newRow("new start at the 64-bit limit")
        << "@@ -1 +9223372036854775807 @@\n x\n+y" << "@|c9223372036854775807:x|+9223372036854775807:y";
    // The count keeps its initial 0, as if no hunk header had come.
    QTest::newRow("new start beyond the 64-bit range") << "@@ -1 +9223372036854775808,2 @@\n x" << "@|c0:x";
    QTest::newRow("signed start is unreadable") << "@@ -1 +-5 @@\n x\n+y" << "@|c0:x|+1:y";
    QTest::newRow("carriage return kept") << "@@ -1 +1 @@\n a\r" << "@|c1:a\r";
    QTest::newRow("other lines are headers") << "new file mode 100644\nsimilarity index 90%\nrename from a"
                                             << "h|h|h";
    QTest::newRow("non-ASCII text") << "@@ -1 +2 @@\n+caf\u00e9 \u2603" << QStringLiteral("@|+2:caf\u00e9 \u2603");
}

void tst_UnifiedDiffParser::rules()
{
    QFETCH(QString, diff);
    QFETCH(QString, rows);
    QCOMPARE(render(UnifiedDiffParser::parse(diff)), rows);
}

void tst_UnifiedDiffParser::parseHunkHeader_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("starts"); // "old,new"; empty: no pair
    QTest::newRow("plain") << "@@ -1,4 +1,6 @@" << "1,1";
    QTest::newRow("single numbers") << "@@ -3 +7 @@" << "3,7";
    QTest::newRow("arrow after closing") << "@@ -1,2 +3,4 @@ f() -> Int" << "1,3";
    QTest::newRow("ranges after closing ignored") << "@@ -1 +2 @@ -5 +9" << "1,2";
    QTest::newRow("last of a sign wins") << "@@ -1 +2 +8 @@" << "1,8";
    // Dropping empty pieces makes the first non-empty one the start: "-,5" gives 5.
    QTest::newRow("empty pieces skipped") << "@@ -,5 +,,6 @@" << "5,6";
    QTest::newRow("combined diff") << "@@@ -1,2 -1,2 +1,3 @@@" << "1,1";
    QTest::newRow("no new range") << "@@ -1 @@" << "";
    QTest::newRow("not a number") << "@@ -x +1 @@" << "";
    QTest::newRow("not a hunk") << " @@ -1 +1 @@" << "";
}

void tst_UnifiedDiffParser::parseHunkHeader()
{
    QFETCH(QString, line);
    QFETCH(QString, starts);
    const auto pair = UnifiedDiffParser::parseHunkHeader(line);
    // A header without a pair becomes a null string, which compares equal to the table's empty
    // one.
    QCOMPARE(pair ? QStringLiteral("%1,%2").arg(pair->first).arg(pair->second) : QString(), starts);
}

void tst_UnifiedDiffParser::everyRowHasItsOwnId()
{
    const QString diff = QString::fromUtf8(fixture(QStringLiteral("hunks.diff")));
    QSet<QUuid> ids;
    // Joining two parses of the same text also catches ids derived from content or position, which
    // would repeat in the second half.
    for (const DiffRow &row : UnifiedDiffParser::parse(diff) + UnifiedDiffParser::parse(diff))
        ids.insert(row.id);
    QCOMPARE(ids.size(), 2 * UnifiedDiffParser::parse(diff).size());
}

// Rows' texts share memory: writing to one must leave the others as they
// were, and one kept after the rest are gone is still whole and terminated.
void tst_UnifiedDiffParser::rowTextsAreStringsOfTheirOwn()
{
    QList<DiffRow> rows = UnifiedDiffParser::parse(QStringLiteral("@@ -1,2 +1,2 @@\n-ab\n+cd\n ef\n"));
    QCOMPARE(render(rows), QStringLiteral("@|+1:cd|-:ab|c2:ef"));
    // In the diff "cd" is followed by a newline, a space and "ef". An append written in place over
    // shared text would turn the last row into "Zf".
    rows[1].text.append(QStringLiteral("XYZ"));
    rows[2].text[0] = u'Q';
    QCOMPARE(render(rows), QStringLiteral("@|+1:cdXYZ|-:Qb|c2:ef"));

    // Copied before the clear, so this string alone must keep its characters alive.
    const QString kept = rows[3].text;
    rows.clear();
    QCOMPARE(kept, QStringLiteral("ef"));
    // In the diff a newline follows "ef"; the string must end in a null there instead.
    QCOMPARE(kept.utf16()[kept.size()], u'\0');
    QString grown = kept;
    grown += QStringLiteral(" and more");
    QCOMPARE(grown, QStringLiteral("ef and more"));
    QCOMPARE(kept, QStringLiteral("ef"));
}

DOVERAZ_TEST_MAIN(tst_UnifiedDiffParser)
#include "tst_UnifiedDiffParser.moc"
