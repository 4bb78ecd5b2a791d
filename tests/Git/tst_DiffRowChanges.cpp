/*
 * Checks that DiffRowChanges::between turns the step from one row list to another into runs, each
 * replacing a stretch of old rows with a stretch of new ones. Both lists are spelled as letters in
 * the data table, and rows() builds them. runs() first compares the runs with the expected
 * numbers, then applies them to the old list and compares the outcome, spelled again by letters(),
 * with the new string.
 */
#include "Doveraz/Git/DiffRowChanges.h"
#include "support/TestMain.h"

using namespace doveraz;

class tst_DiffRowChanges : public QObject
{
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
};

// One row per letter: a lower-case letter is a context row of that text, an
// upper-case one an added row of the same text in lower case.
static QList<DiffRow> rows(const QString &letters)
{
    QList<DiffRow> made;
    for (const QChar letter : letters) {
        DiffRow row;
        row.kind = letter.isUpper() ? DiffRow::Kind::addition : DiffRow::Kind::context;
        row.text = letter.toLower();
        made.append(row);
    }
    return made;
}

static QString letters(const QList<DiffRow> &rows)
{
    QString made;
    for (const DiffRow &row : rows)
        made += row.kind == DiffRow::Kind::addition ? row.text.toUpper() : row.text;
    return made;
}

void tst_DiffRowChanges::runs_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("maxChangedRows");
    // "old start,old count,new start,new count" per run; "none" past the bound.
    QTest::addColumn<QString>("expected");
    QTest::newRow("alike") << "abc" << "abc" << 10 << "";
    QTest::newRow("added at the end") << "abc" << "abcd" << 10 << "3,0,3,1";
    QTest::newRow("removed at the start") << "abc" << "bc" << 10 << "0,1,0,0";
    QTest::newRow("replaced in the middle") << "abcde" << "abXYde" << 10 << "2,1,2,2";
    QTest::newRow("two runs apart") << "abcdefg" << "aXcdefY" << 10 << "1,1,1,1;6,1,6,1";
    // The moved a takes two runs: it goes at old row 0 and comes back before old row 4, as new row
    // 3.
    QTest::newRow("a row moved down") << "abcde" << "bcdae" << 10 << "0,1,0,0;4,0,3,1";
    QTest::newRow("the kind tells alike texts apart") << "ab" << "aB" << 10 << "1,1,1,1";
    QTest::newRow("all removed") << "ab" << "" << 10 << "0,2,0,0";
    QTest::newRow("all new") << "" << "ab" << 10 << "0,0,0,2";
    // Removed and added rows both count: 4 + 4 makes 8, which a bound of 8 still admits and the
    // next row's 7 does not.
    QTest::newRow("every row replaced") << "abcd" << "wxyz" << 8 << "0,4,0,4";
    QTest::newRow("more changed rows than the bound") << "abcd" << "wxyz" << 7 << "none";
    QTest::newRow("just at the bound") << "abcdefgh" << "aXcdeYgZ" << 6 << "1,1,1,1;5,1,5,1;7,1,7,1";
}

void tst_DiffRowChanges::runs()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, maxChangedRows);
    QFETCH(QString, expected);
    const QList<DiffRow> beforeRows = rows(before);
    const QList<DiffRow> afterRows = rows(after);
    const auto runs = DiffRowChanges::between(beforeRows, afterRows, maxChangedRows);
    if (expected == QLatin1String("none")) {
        QVERIFY(!runs);
        return;
    }
    QVERIFY(runs);
    QStringList shown;
    for (const DiffRowChanges::Run &run : *runs)
        shown << QStringLiteral("%1,%2,%3,%4").arg(run.oldStart).arg(run.oldCount).arg(run.newStart).arg(run.newCount);
    QCOMPARE(shown.join(u';'), expected);

    // The rows outside the runs stay, the runs' rows come from the new list:
    // together they are the new list.
    QList<DiffRow> changed;
    // First old row not copied yet. This needs the runs in ascending order without overlap: for
    // abcde to abXYde, the run 2,1,2,2 copies ab, adds XY and sets kept to 3, leaving de for the
    // end.
    qsizetype kept = 0;
    for (const DiffRowChanges::Run &run : *runs) {
        changed += beforeRows.mid(kept, run.oldStart - kept);
        changed += afterRows.mid(run.newStart, run.newCount);
        kept = run.oldStart + run.oldCount;
    }
    changed += beforeRows.mid(kept);
    QCOMPARE(letters(changed), after);
}

DOVERAZ_TEST_MAIN(tst_DiffRowChanges)
#include "tst_DiffRowChanges.moc"
