#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/TextFile.h"
#include "support/TestMain.h"

#include <QFuture>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

void tst_TextFile::readsTextByItsMark_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // null: not text
    const QString text = QStringLiteral("let caf\u00e9 = \"\u2603\"\n");
    QByteArray utf16le("\xff\xfe", 2);
    QByteArray utf16be("\xfe\xff", 2);
    for (const QChar c : text) {
        utf16le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    QTest::newRow("plain UTF-8") << text.toUtf8() << text;
    QTest::newRow("UTF-8 with its mark") << QByteArray("\xef\xbb\xbf") + text.toUtf8() << text;
    QTest::newRow("UTF-16 little endian by its mark") << utf16le << text;
    QTest::newRow("UTF-16 big endian by its mark") << utf16be << text;
    QTest::newRow("empty file is empty text") << QByteArray() << QStringLiteral("");
    QTest::newRow("Latin-1 without a mark is no text") << QByteArray("caf\xe9\n") << QString();
    QTest::newRow("UTF-16 cut inside a character") << utf16le.left(5) << QString();
    QTest::newRow("binary is no text") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff", 11) << QString();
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
            QFAIL("bytes that are no text were read as text");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.code(), int(FileSystemError::fileNotText));
            QVERIFY(error.description().contains(QStringLiteral("\u201cMain.swift\u201d")));
        }
        return;
    }
    const QString text = readTextFile(path);
    QCOMPARE(text, expected);
    QVERIFY(!text.isNull());
}

void tst_TextFile::missingFileCannotBeRead()
{
    QTemporaryDir dir;
    try {
        readTextFile(dir.filePath(QStringLiteral("gone.txt")));
        QFAIL("a missing file was read");
    } catch (const FileSystemError &error) {
        QCOMPARE(error.code(), int(FileSystemError::fileNotRead));
    }
}

void tst_TextFile::readsOnlyRegularFilesWithinTheLimit_data()
{
    // What the file is; the console line names it and says why.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("a FIFO nobody writes") << "fifo" << ": not a regular file";
    QTest::newRow("a link to /dev/zero") << "zero" << ": not a regular file";
    QTest::newRow("one byte over the limit") << "large" << QStringLiteral(": %1 bytes, more than").arg(maxFileReadBytes + 1);
    QTest::newRow("at the limit") << "limit" << QString();
}

void tst_TextFile::readsOnlyRegularFilesWithinTheLimit()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd.swift"));
    const QByteArray native = QFile::encodeName(path);
    if (kind == "fifo") {
        QCOMPARE(mkfifo(native.constData(), 0600), 0);
    } else if (kind == "zero") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        // Sparse: no disk space, only the size.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(kind == "large" ? maxFileReadBytes + 1 : maxFileReadBytes));
    }

    // Read whole, /dev/zero grows until memory runs out: with a cap that is a
    // failed row, not a machine out of memory.
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_AS, &before), 0);
    const rlimit cap{std::min<rlim_t>(before.rlim_cur, rlim_t(4) << 30), before.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_AS, &cap), 0);
    const auto uncap = qScopeGuard([&before] { setrlimit(RLIMIT_AS, &before); });

    Console::Capture console;
    QFuture<qsizetype> read = QtConcurrent::run([path] {
        try {
            return readFileContents(path).size();
        } catch (const FileSystemError &error) {
            return error.code() == FileSystemError::fileNotRead ? qsizetype(-1) : qsizetype(-2);
        } catch (const std::bad_alloc &) {
            return qsizetype(-3);
        }
    });
    const auto release = qScopeGuard([&] {
        // A reader stuck on the FIFO gets its end of file, so the test can end.
        if (!read.isFinished() && kind == "fifo")
            ::close(::open(native.constData(), O_WRONLY | O_NONBLOCK));
        read.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), 20000);
    if (why.isEmpty()) {
        QCOMPARE(read.result(), qsizetype(maxFileReadBytes));
        return;
    }
    QCOMPARE(read.result(), qsizetype(-1));
    const QStringList lines = console.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("\u26A0\uFE0F Skipped ") + path + why), qPrintable(lines.first()));
}

DOVERAZ_TEST_MAIN(tst_TextFile)
#include "tst_TextFile.moc"
