/*
 * Checks how a document is created, given a content type, read from bytes and written back.
 * Reading takes two steps: a ReadConfiguration is built, from a path or directly from a type and
 * bytes, and CodeDocument::read turns it into a document or throws FileReadCorruptFileError.
 * Writing is checked through the returned bytes and the console line logged with them. Qt Test
 * calls a function ending in _data first and then runs its partner once for each row.
 */
#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Chat/Engine/FileReadCorruptFileError.h"
#include "Platform/Foundation/Console.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

using namespace doveraz;

class tst_CodeDocument : public QObject
{
    Q_OBJECT

private slots:
    void newDocument();
    void contentTypes();
    void contentTypeForFile_data();
    void contentTypeForFile();
    void readFile_data();
    void readFile();
    void readingTwiceGivesNewVersions();
    void folderIsNoRegularFile();
    void write_data();
    void write();
};

void tst_CodeDocument::newDocument()
{
    const CodeDocument document;
    QVERIFY(document.text.isEmpty());
    QCOMPARE(document.contentType, QStringLiteral("public.swift-source"));
    QVERIFY(document.rootURLString.isEmpty());
    QVERIFY(!document.fileURL);
    QVERIFY(!document.versionID.isNull());
    // The temporary is a second new document, so the ID must differ per object rather than be a
    // fixed default.
    QVERIFY(CodeDocument().versionID != document.versionID);
}

void tst_CodeDocument::contentTypes()
{
    const QStringList &readable = CodeDocument::readableContentTypes();
    QCOMPARE(readable, (QStringList{CodeDocument::swiftSourceType, CodeDocument::dartType}));
    // Types that can be read and types that can be written must match, order included, because the
    // lists are compared element by element.
    QCOMPARE(CodeDocument::writableContentTypes(), readable);
    QVERIFY(CodeDocument::swiftSourceType != CodeDocument::dartType);
}

void tst_CodeDocument::contentTypeForFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dart") << "/p/lib/main.dart" << CodeDocument::dartType;
    QTest::newRow("DART upper case") << "/p/lib/MAIN.DART" << CodeDocument::dartType;
    QTest::newRow("swift") << "/p/App.swift" << CodeDocument::swiftSourceType;
    QTest::newRow("other extension") << "/p/README.md" << CodeDocument::swiftSourceType;
    QTest::newRow("no extension") << "/p/Makefile" << CodeDocument::swiftSourceType;
    // Only the last path component decides: here the folder ends in .dart but the file in .txt, so
    // the type falls back to Swift.
    QTest::newRow("dart folder, other file") << "/p/x.dart/a.txt" << CodeDocument::swiftSourceType;
}

void tst_CodeDocument::contentTypeForFile()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(CodeDocument::contentTypeForFile(QUrl::fromLocalFile(path)), expected);
}

void tst_CodeDocument::readFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("empty file") << "Empty.swift" << QByteArray() << true << "" << CodeDocument::swiftSourceType;
    QTest::newRow("ascii") << "main.dart" << QByteArray("void main() {}\n") << true << "void main() {}\n"
                           << CodeDocument::dartType;
    // The accented letter takes two bytes (C3 A9) and the emoji four (F0 9F 98 80), so decoding
    // byte by byte would fail this row.
    QTest::newRow("non-ascii UTF-8") << "Caf\u00e9.swift" << QByteArray("let s = \"caf\xc3\xa9 \xf0\x9f\x98\x80\"")
                                     << true << QStringLiteral("let s = \"caf\u00e9 \U0001F600\"")
                                     << CodeDocument::swiftSourceType;
    // The byte FF never occurs in valid UTF-8. The last two columns are placeholders, since
    // readFile() returns before comparing them when readable is false.
    QTest::newRow("lone 0xFF") << "Bad.swift" << QByteArray("\xff") << false << "" << "";
    // C3 announces a two-byte character, but the data ends there. Reading must fail as a whole and
    // not return the intact "caf".
    QTest::newRow("cut multi-byte") << "Cut.swift" << QByteArray("caf\xc3") << false << "" << "";
}

void tst_CodeDocument::readFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(QString, text);
    QFETCH(QString, contentType);

    QTemporaryDir folder;
    QFile file(folder.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes to disk. Without it, forFile(), which opens the file by name,
    // could find it still empty.
    file.close();

    const auto configuration = CodeDocument::ReadConfiguration::forFile(file.fileName());
    // forFile() runs outside the exception check, so bad bytes must get through it and be refused
    // only by read().
    if (!readable) {
        QVERIFY_THROWS_EXCEPTION(FileReadCorruptFileError, CodeDocument::read(configuration));
        return;
    }
    const CodeDocument document = CodeDocument::read(configuration);
    QCOMPARE(document.text, text);
    QCOMPARE(document.contentType, contentType);
    // This route does not know where the file is.
    QVERIFY(document.rootURLString.isEmpty());
    QVERIFY(!document.fileURL);
}

void tst_CodeDocument::readingTwiceGivesNewVersions()
{
    // Built by hand from a type and bytes, which shows that read() needs no file on disk.
    const CodeDocument::ReadConfiguration configuration{CodeDocument::swiftSourceType, QByteArray("let a = 1")};
    const CodeDocument first = CodeDocument::read(configuration);
    const CodeDocument second = CodeDocument::read(configuration);
    QCOMPARE(first.text, second.text);
    // The version belongs to the act of reading, not to the content: equal text still gets a new
    // ID.
    QVERIFY(first.versionID != second.versionID);
}

void tst_CodeDocument::folderIsNoRegularFile()
{
    QTemporaryDir folder;
    // The folder carries a source file's name, so the extension alone must not make it readable.
    QDir(folder.path()).mkpath(QStringLiteral("Sources.swift"));
    const auto configuration = CodeDocument::ReadConfiguration::forFile(folder.filePath(QStringLiteral("Sources.swift")));
    // Building the configuration for a folder does not throw; it leaves the contents unset, and
    // read() turns that into the error.
    QVERIFY(!configuration.regularFileContents);
    QVERIFY_THROWS_EXCEPTION(FileReadCorruptFileError, CodeDocument::read(configuration));
}

void tst_CodeDocument::write_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << "" << QByteArray() << "In file wrapper: text = 0";
    // The count is 25 with the newline: 13 characters up to the opening quote, 11 for the quoted
    // part and 1 for the line end. The log line carries this number and none of the text.
    QTest::newRow("ascii") << "let apiKey = \"sk-secret\"\n" << QByteArray("let apiKey = \"sk-secret\"\n")
                           << "In file wrapper: text = 25";
    // Characters as a reader sees them: the flag and the accented e are one each.
    QTest::newRow("non-ascii") << QStringLiteral("caf\u00e9 e\u0301 \U0001F1E9\U0001F1EA")
                               << QByteArray("caf\xc3\xa9 e\xcc\x81 \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa")
                               << "In file wrapper: text = 8";
}

void tst_CodeDocument::write()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    CodeDocument document;
    document.text = text;
    // The capture has to exist before fileContents() is called, since that call writes the line.
    // Comparing the whole list also rules out any further output.
    Console::Capture console;
    QCOMPARE(document.fileContents(), bytes);
    QCOMPARE(console.lines(), QStringList{line});
}

DOVERAZ_TEST_MAIN(tst_CodeDocument)
#include "tst_CodeDocument.moc"
