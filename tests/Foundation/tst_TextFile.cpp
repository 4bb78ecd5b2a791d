#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/TextFile.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

using namespace doveraz;

class tst_TextFile : public QObject
{
    Q_OBJECT

private slots:
    void readsTextByItsMark_data();
    void readsTextByItsMark();
    void missingFileCannotBeRead();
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

DOVERAZ_TEST_MAIN(tst_TextFile)
#include "tst_TextFile.moc"
