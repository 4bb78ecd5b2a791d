/*
 * Checks the text helpers for ids, file URLs, paths, dates and capitals against literal results.
 * Qt Test runs a slot named with _data first, then its partner once for each row, and QFETCH picks
 * that row's cells by column name, so the names and types in both halves must agree. Most rows are
 * plain strings that touch no disk; the folder URL and containment tests build a temporary tree,
 * because their answers depend on what exists there and where links lead.
 */
#include "Platform/Foundation/Text.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace doveraz;

class tst_Text : public QObject
{
    Q_OBJECT

private slots:
    void uuidTextIsUpperCase_data();
    void uuidTextIsUpperCase();
    void urlString_data();
    void urlString();
    void fileUrlMarksFolders();
    void relativePath_data();
    void relativePath();
    void isInsideFolder_data();
    void isInsideFolder();
    void iso8601_data();
    void iso8601();
    void iso8601Writes();
    void capitalizeWords_data();
    void capitalizeWords();
};

void tst_Text::uuidTextIsUpperCase_data()
{
    // Stored ids and the wire's are this text: any other digit order or case
    // is another id to every reader.
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every digit") << "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}" << "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // Rising digits show a swapped field at once: with its bytes reversed the first would read
    // 67452301 instead of 01234567.
    QTest::newRow("field order") << "{01234567-89ab-cdef-0123-456789abcdef}" << "01234567-89AB-CDEF-0123-456789ABCDEF";
    QTest::newRow("nil") << "{00000000-0000-0000-0000-000000000000}" << "00000000-0000-0000-0000-000000000000";
    QTest::newRow("all ones") << "{ffffffff-ffff-ffff-ffff-ffffffffffff}" << "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
}

void tst_Text::uuidTextIsUpperCase()
{
    QFETCH(QString, uuid);
    QFETCH(QString, expected);
    // QUuid takes the braced form in the rows, while the expected text has no braces, so this also
    // proves that they are dropped.
    QCOMPARE(uuidText(QUuid(uuid)), expected);
}

void tst_Text::urlString_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/p/src/a.swift" << "file:///p/src/a.swift";
    QTest::newRow("space") << "/p/My App/a.swift" << "file:///p/My%20App/a.swift";
    // The escape works on UTF-8 bytes, not characters: U+00E9 becomes the two bytes C3 A9 and so
    // two escapes.
    QTest::newRow("e acute") << QStringLiteral("/p/caf\u00e9.swift") << "file:///p/caf%C3%A9.swift";
    // A bare # would start the URL's fragment and cut the path to /p/, so it must be written as
    // %23.
    QTest::newRow("hash") << "/p/#1.swift" << "file:///p/%231.swift";
    // A bare percent sign would read as the start of an escape, so it is escaped itself.
    QTest::newRow("percent") << "/p/100%.swift" << "file:///p/100%25.swift";
    QTest::newRow("folder keeps slash") << "/p/src/" << "file:///p/src/";
}

void tst_Text::urlString()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // The namespace is spelled out because inside this slot the bare name finds the slot itself,
    // which hides the function under test. The other slots named like their function do the same.
    QCOMPARE(doveraz::urlString(QUrl::fromLocalFile(path)), expected);
}

void tst_Text::fileUrlMarksFolders()
{
    QTemporaryDir dir;
    // Made on disk because the path text alone cannot tell a folder from a file.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("src")));
    QFile file(dir.filePath(QStringLiteral("src/a.swift")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // The path goes in without a trailing slash, so the slash in the URL must come from knowing
    // that src is a folder.
    QVERIFY(doveraz::urlString(fileUrl(dir.filePath(QStringLiteral("src")))).endsWith(QLatin1String("/src/")));
    QVERIFY(doveraz::urlString(fileUrl(dir.filePath(QStringLiteral("src/a.swift")))).endsWith(QLatin1String("/src/a.swift")));
}

void tst_Text::relativePath_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("expected"); // empty: not below the root
    QTest::newRow("below root") << "/p/src/a.swift" << "/p" << "src/a.swift";
    QTest::newRow("root with slash") << "/p/src/a.swift" << "/p/" << "src/a.swift";
    // "/pq" starts with the text "/p", so a bare prefix test would accept it. The match has to end
    // at a slash.
    QTest::newRow("sibling prefix") << "/pq/a.swift" << "/p" << "";
    QTest::newRow("the root itself") << "/p" << "/p" << "";
    // Dots are resolved before comparing: this path is /q/a.swift, although its text starts with
    // the root.
    QTest::newRow("dot dot escapes") << "/p/../q/a.swift" << "/p" << "";
    QTest::newRow("dot dot inside") << "/p/src/../a.swift" << "/p" << "a.swift";
}

void tst_Text::relativePath()
{
    QFETCH(QString, file);
    QFETCH(QString, root);
    QFETCH(QString, expected);
    QCOMPARE(doveraz::relativePath(file, root), expected);
}

void tst_Text::isInsideFolder_data()
{
    // Paths below a temporary folder holding "project" (with "a.txt", a
    // link "out" to the folder "outside", a link "gone" to a missing file
    // outside, and "sub/in" linking back into the project) and "outside".
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("inside");
    QTest::newRow("a file") << "project/a.txt" << true;
    QTest::newRow("a file not made yet, in folders not made yet") << "project/new/deeper/b.txt" << true;
    QTest::newRow("the folder itself") << "project" << false;
    // The step up has to be worked out although "new" does not exist: the two ".." lead from
    // project/new to the temporary folder, then into outside.
    QTest::newRow("up and out") << "project/new/../../outside/c.txt" << false;
    QTest::newRow("a sibling whose name starts alike") << "project2/a.txt" << false;
    QTest::newRow("through a link out") << "project/out/c.txt" << false;
    QTest::newRow("a new file through a link out") << "project/out/new/d.txt" << false;
    // The link's target is missing, so there is nothing to resolve to, but the link points outside
    // the project and the answer must still be no.
    QTest::newRow("a link leading nowhere") << "project/gone" << false;
    // "in" leads to project, so this is project/a.txt by a longer way.
    QTest::newRow("a link back in") << "project/sub/in/a.txt" << true;
}

void tst_Text::isInsideFolder()
{
    QFETCH(QString, file);
    QFETCH(bool, inside);
    QTemporaryDir temp;
    const QDir dir(temp.path());
    QVERIFY(dir.mkpath(QStringLiteral("project/sub")) && dir.mkpath(QStringLiteral("outside")) && dir.mkpath(QStringLiteral("project2")));
    QFile text(dir.filePath(QStringLiteral("project/a.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();
    // The first argument is the link's target and the second is the link that gets made.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("project/out"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside/missing.txt")), dir.filePath(QStringLiteral("project/gone"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("project")), dir.filePath(QStringLiteral("project/sub/in"))));

    QCOMPARE(doveraz::isInsideFolder(dir.filePath(file), dir.filePath(QStringLiteral("project"))), inside);
}

void tst_Text::iso8601_data()
{
    QTest::addColumn<QString>("text");
    // An invalid QDateTime stands for a refusal, which saves a separate column.
    QTest::addColumn<QDateTime>("expected"); // invalid: refused
    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 30, 0), Qt::UTC);
    QTest::newRow("utc") << "2024-05-01T12:30:00Z" << noon;
    QTest::newRow("offset") << "2024-05-01T14:30:00+02:00" << noon;
    // The offset is subtracted to reach UTC: 10:30 minus -02:00 is 12:30.
    QTest::newRow("negative offset") << "2024-05-01T10:30:00-02:00" << noon;
    QTest::newRow("fraction refused") << "2024-05-01T12:30:00.123Z" << QDateTime();
    QTest::newRow("no zone refused") << "2024-05-01T12:30:00" << QDateTime();
    QTest::newRow("date only refused") << "2024-05-01" << QDateTime();
    QTest::newRow("bad month refused") << "2024-13-01T12:30:00Z" << QDateTime();
    QTest::newRow("garbage refused") << "yesterday" << QDateTime();
}

void tst_Text::iso8601()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> parsed = parseIso8601(text);
    QCOMPARE(parsed.has_value(), expected.isValid());
    // QDateTime compares moments, so a result kept in another zone would pass as long as it names
    // the same instant.
    if (parsed)
        QCOMPARE(*parsed, expected);
}

void tst_Text::iso8601Writes()
{
    // The zone is 7200 seconds, two hours, east of UTC, so 14:30 is written as 12:30Z. The 999
    // milliseconds show that the fraction is cut off and not rounded up to 12:30:01.
    const QDateTime local(QDate(2024, 5, 1), QTime(14, 30, 0, 999), QTimeZone(7200));
    QCOMPARE(iso8601Text(local), QStringLiteral("2024-05-01T12:30:00Z"));
    // The round trip holds to the second only, since the written text carries no milliseconds.
    QCOMPARE(parseIso8601(iso8601Text(local))->toSecsSinceEpoch(), local.toSecsSinceEpoch());
}

void tst_Text::capitalizeWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lower words") << "in progress" << "In Progress";
    QTest::newRow("upper word") << "FAILED" << "Failed";
    QTest::newRow("mixed") << "sUCCESS" << "Success";
    // Leading, trailing and inner white space comes back unchanged, so splitting into words and
    // joining with single blanks would fail here.
    QTest::newRow("white space kept") << "  two\tthree\nfour " << "  Two\tThree\nFour ";
    QTest::newRow("hyphen joins a word") << "re-try later" << "Re-try Later";
    QTest::newRow("non-ASCII") << "ÉTAT élevé" << "État Élevé";
    QTest::newRow("empty") << "" << "";
}

void tst_Text::capitalizeWords()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(doveraz::capitalizeWords(text), expected);
}

DOVERAZ_TEST_MAIN(tst_Text)
#include "tst_Text.moc"
