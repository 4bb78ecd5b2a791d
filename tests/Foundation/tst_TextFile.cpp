/*
 * Writes known bytes or makes odd files, reads them back through the text and raw readers, and
 * checks the result, the error code and the console lines. Reads that could block or use up memory
 * run in a child process: the test hands a path to readInChild through an environment variable,
 * the child prints its outcome on standard output behind the prefixes "read: " and "console: ",
 * and the parent compares those lines. Both sides must keep the variable and the prefixes alike.
 */
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/TextFile.h"
#include "support/BoundedChild.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

#include <cstdio>

using namespace doveraz;

class tst_TextFile : public QObject
{
    Q_OBJECT

private slots:
    void readsTextByItsMark_data();
    void readsTextByItsMark();
    void missingFileCannotBeRead();
    void readsOnlyRegularFilesWithinTheLimit_data();
    void readsOnlyRegularFilesWithinTheLimit();
    void readInChild();
};

namespace {

constexpr char readPathVariable[] = "DOVERAZ_TEST_READ_PATH";
// Far above what a read within the limit holds, with a sanitizer's shadow
// and quarantine on top, and far below what /dev/zero read whole reaches.
constexpr qint64 childMemoryBound = qint64(1) << 30;

} // namespace

void tst_TextFile::readsTextByItsMark_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // null: not text
    const QString text = QStringLiteral("let caf\u00e9 = \"\u2603\"\n");
    QByteArray utf16le("\xff\xfe", 2);
    QByteArray utf16be("\xfe\xff", 2);
    // Each QChar is one 16-bit unit, split into two bytes by hand. U+2603 goes out as 03 26 in
    // little endian and as 26 03 in big endian.
    for (const QChar c : text) {
        utf16le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    QTest::newRow("plain UTF-8") << text.toUtf8() << text;
    QTest::newRow("UTF-8 with its mark") << QByteArray("\xef\xbb\xbf") + text.toUtf8() << text;
    QTest::newRow("UTF-16 little endian by its mark") << utf16le << text;
    QTest::newRow("UTF-16 big endian by its mark") << utf16be << text;
    // QStringLiteral("") is empty but not null; a null string here would mean that the bytes are
    // refused.
    QTest::newRow("empty file is empty text") << QByteArray() << QStringLiteral("");
    // In UTF-8 the byte E9 opens a sequence of three bytes, but a line feed follows, so decoding
    // has to fail.
    QTest::newRow("Latin-1 without a mark is no text") << QByteArray("caf\xe9\n") << QString();
    // Five bytes are the mark, one whole unit and half of the next.
    QTest::newRow("UTF-16 cut inside a character") << utf16le.left(5) << QString();
    // The length is given because the data holds zero bytes, at which the constructor would
    // otherwise stop.
    QTest::newRow("binary is no text") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff", 11) << QString();
    // "let caf" takes seven bytes and the accented letter two (C3 A9), so the eighth byte is a
    // lead byte without its follower.
    QTest::newRow("UTF-8 cut inside a character") << text.toUtf8().left(8) << QString();
}

void tst_TextFile::readsTextByItsMark()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Main.swift"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    if (expected.isNull()) {
        try {
            readTextFile(path);
            // Reached only if nothing was thrown; QFAIL records the failure and leaves the slot.
            QFAIL("bytes that are no text were read as text");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.code(), int(FileSystemError::fileNotText));
            // The message must name the file by its last path component, in curly quotes.
            QVERIFY(error.description().contains(QStringLiteral("\u201cMain.swift\u201d")));
        }
        return;
    }
    const QString text = readTextFile(path);
    QCOMPARE(text, expected);
    // Null and empty strings compare equal, so the comparison above would let a null result pass
    // for the empty file.
    QVERIFY(!text.isNull());
}

void tst_TextFile::missingFileCannotBeRead()
{
    QTemporaryDir dir;
    // A missing file is the caller's to mention: readers of optional files
    // (an ignore file, a configuration) would otherwise speak of nothing.
    Console::Capture console;
    try {
        readTextFile(dir.filePath(QStringLiteral("gone.txt")));
        QFAIL("a missing file was read");
    } catch (const FileSystemError &error) {
        QCOMPARE(error.code(), int(FileSystemError::fileNotRead));
    }
    QCOMPARE(console.lines(), QStringList());
}

void tst_TextFile::readsOnlyRegularFilesWithinTheLimit_data()
{
    // What the file is; the console line names it and says why.
    QTest::addColumn<QString>("kind");
    // The start of the reason on the console line; empty means that the read succeeds.
    QTest::addColumn<QString>("why");
    QTest::newRow("a FIFO nobody writes") << "fifo" << ": not a regular file";
    QTest::newRow("a link to /dev/zero") << "zero" << ": not a regular file";
    QTest::newRow("a folder") << "folder" << ": not a regular file";
    QTest::newRow("a link to itself") << "loop" << ": Too many levels of symbolic links";
    QTest::newRow("one byte over the limit") << QStringLiteral("sparse:%1").arg(maxFileReadBytes + 1)
                                             << QStringLiteral(": %1 bytes, more than").arg(maxFileReadBytes + 1);
    QTest::newRow("at the limit") << QStringLiteral("sparse:%1").arg(maxFileReadBytes) << QString();
}

void tst_TextFile::readsOnlyRegularFilesWithinTheLimit()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd.swift"));
    QVERIFY(test::makeOddFile(path, kind));

    // Read whole, /dev/zero grows until memory runs out and a FIFO blocks for
    // ever: in a child that is killed at its bound, either is a failed row.
    const test::BoundedChild child = test::runBoundedChild(
        QStringLiteral("readInChild"), {{QString::fromLatin1(readPathVariable), path}}, childMemoryBound,
        std::chrono::seconds(60));
    // Checked first, so that a child killed at its bound is reported as such and not as missing
    // output.
    QVERIFY2(child.exitedCleanly(), qPrintable(child.describe()));
    const QStringList lines = child.linesAfter("console: ");
    if (why.isEmpty()) {
        // The whole file came back: the child prints the number of bytes it read.
        QCOMPARE(child.linesAfter("read: "), QStringList{QString::number(maxFileReadBytes)});
        QCOMPARE(lines, QStringList());
        return;
    }
    QCOMPARE(child.linesAfter("read: "), QStringList{QStringLiteral("cannot read")});
    QCOMPARE(lines.size(), 1);
    // Only the start is compared, as the reason for the oversized file stops at "more than",
    // before the limit itself is named.
    QVERIFY2(lines.first().startsWith(QStringLiteral("\u26A0\uFE0F Skipped ") + path + why), qPrintable(lines.first()));
}

// This is a slot, so a normal run of the test program calls it too. The variable is unset there
// and it skips.
void tst_TextFile::readInChild()
{
    const QString path = qEnvironmentVariable(readPathVariable);
    if (path.isEmpty())
        QSKIP("runs only as the child of readsOnlyRegularFilesWithinTheLimit");
    // Captured so that the lines can be printed again below with a prefix the parent can search
    // for.
    Console::Capture console;
    QString outcome;
    try {
        outcome = QString::number(readFileContents(path).size());
    } catch (const FileSystemError &error) {
        // Another error code prints its description, which then shows up in the parent's failed
        // comparison.
        outcome = error.code() == FileSystemError::fileNotRead ? QStringLiteral("cannot read") : error.description();
    } catch (const std::bad_alloc &) {
        // Running into the memory bound becomes a readable outcome; the parent expects a size or
        // "cannot read", so the row still fails.
        outcome = QStringLiteral("out of memory");
    }
    std::printf("read: %s\n", qPrintable(outcome));
    for (const QString &line : console.lines())
        std::printf("console: %s\n", qPrintable(line));
    std::fflush(stdout);
}

DOVERAZ_TEST_MAIN(tst_TextFile)
#include "tst_TextFile.moc"
