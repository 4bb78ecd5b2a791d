/*
 * Checks how project files are chosen, read and cut into text chunks, along with the errors and
 * console lines that go with this. Some tests pass made-up paths and strings straight to the
 * static functions of IndexFileSelection, so nothing has to exist on disk. Others write real files
 * into a temporary directory and read them back or run the whole preparation on them. Expected
 * chunk texts are rebuilt from the same numbered-line generator that makes the input, so a shift
 * by one line at a window edge shows up as a text mismatch.
 */
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Index/IndexFileSelection.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Foundation/Console.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

using namespace doveraz;

namespace {

// Joins without a trailing separator, so a line feed gives exactly `count` lines; a final one
// would add an empty last line.
QString numberedLines(int count, const QString &separator = QStringLiteral("\n"))
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines.join(separator);
}

// Returns void because QVERIFY leaves the function with a bare return on failure. Missing parent
// folders are created first, since opening a QFile for writing does not create them, and the data
// is flushed when `file` goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Passes no child list at all, which is distinct from the empty list that flattenKeepsTreeOrder
// also tries.
FileItem leaf(const QString &path)
{
    return FileItem(QUrl::fromLocalFile(path), std::nullopt);
}

} // namespace

// Qt Test runs the private slots as test functions and pairs each one with the slot of the same
// name plus `_data`, so the two must be renamed together.
class tst_SemanticChunking : public QObject
{
    Q_OBJECT

private slots:
    void windows_data();
    void windows();
    void singleChunkKeepsTextAsRead();
    void lineSeparators_data();
    void lineSeparators();
    void exclusion_data();
    void exclusion();
    void flattenKeepsTreeOrder();
    void selection();
    void nothingLeftThrowsNoFiles();
    void unreadableAndEncodedFiles();
};

void tst_SemanticChunking::windows_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<QList<int>>("windowStarts"); // 1-based first line of each window
    QTest::addColumn<QList<int>>("windowEnds");
    QTest::newRow("400 lines: one") << 400 << QList<int>{1} << QList<int>{400};
    QTest::newRow("401 lines") << 401 << QList<int>{1, 251} << QList<int>{300, 401};
    QTest::newRow("550 lines") << 550 << QList<int>{1, 251} << QList<int>{300, 550};
    QTest::newRow("551 lines") << 551 << QList<int>{1, 251, 501} << QList<int>{300, 550, 551};
    QTest::newRow("1000 lines") << 1000 << QList<int>{1, 251, 501, 751} << QList<int>{300, 550, 800, 1000};
}

void tst_SemanticChunking::windows()
{
    QFETCH(int, lines);
    QFETCH(QList<int>, windowStarts);
    QFETCH(QList<int>, windowEnds);
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/p/Src/Main.swift"));
    const auto chunks = IndexFileSelection::chunk(numberedLines(lines), file);
    // Must come before the indexing below: a mismatch ends the test here instead of reading past
    // the end of a list.
    QCOMPARE(chunks.size(), windowStarts.size());
    // A file that fits in one chunk gets a header without a chunk number.
    if (lines <= 400) {
        QCOMPARE(chunks[0].text, QStringLiteral("File: Main.swift\n\n") + numberedLines(lines));
        return;
    }
    for (int i = 0; i < chunks.size(); ++i) {
        QCOMPARE(chunks[i].chunkIndex, i);
        QStringList expected;
        for (int line = windowStarts[i]; line <= windowEnds[i]; ++line)
            expected << QStringLiteral("line %1").arg(line);
        // The number in the header counts from 1, while chunkIndex counts from 0.
        QCOMPARE(chunks[i].text,
            QStringLiteral("File: Main.swift [chunk %1]\n\n").arg(i + 1) + expected.join(QLatin1Char('\n')));
    }
}

void tst_SemanticChunking::singleChunkKeepsTextAsRead()
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/p/a b.txt"));
    // 400 lines and a final newline are 401 lines.
    QCOMPARE(IndexFileSelection::chunk(numberedLines(400) + QLatin1Char('\n'), file).size(), 2);
    const QString crlf = QStringLiteral("one\r\ntwo\r\n");
    // The parentheses around the expected list keep the macro from splitting it at its commas. One
    // chunk keeps its \r\n pairs, because the text is not split and rejoined.
    QCOMPARE(IndexFileSelection::chunk(crlf, file),
        (QList<SemanticVectorStore::Chunk>{{QStringLiteral("File: a b.txt\n\n") + crlf, 0}}));
    // Empty text still yields one chunk, holding just the header.
    QCOMPARE(IndexFileSelection::chunk(QString(), file),
        (QList<SemanticVectorStore::Chunk>{{QStringLiteral("File: a b.txt\n\n"), 0}}));
}

void tst_SemanticChunking::lineSeparators_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("lineCount"); // lines of 250 separated texts
    // 250 texts have 249 separators between them; counting each \r\n as two breaks gives 2 * 249 +
    // 1 = 499 lines, which passes the 400 limit and leads to two chunks.
    QTest::newRow("\\r\\n counts twice") << QStringLiteral("\r\n") << 499;
    QTest::newRow("U+2028") << QString(QChar(0x2028)) << 250;
    QTest::newRow("U+0085") << QString(QChar(0x85)) << 250;
    QTest::newRow("form feed") << QStringLiteral("\f") << 250;
}

void tst_SemanticChunking::lineSeparators()
{
    QFETCH(QString, separator);
    QFETCH(int, lineCount);
    const auto chunks = IndexFileSelection::chunk(numberedLines(250, separator), QUrl::fromLocalFile("/p/f.txt"));
    QCOMPARE(chunks.size(), lineCount > 400 ? 2 : 1);
    if (chunks.size() == 2) {
        // Inside a window each \r\n pair comes out as two line feeds.
        QVERIFY(chunks[0].text.startsWith(QStringLiteral("File: f.txt [chunk 1]\n\nline 1\n\nline 2\n\n")));
    }
}

// Folder names count only below the root, so a project that itself lives under build or vendor
// keeps its files. Extensions and whole file names match in any case, whereas fragments match
// anywhere in the relative path, even inside a longer name such as mybuild.
void tst_SemanticChunking::exclusion_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("excluded");
    QTest::newRow("plain source") << "/home/u/app/" << "/home/u/app/src/main.swift" << false;
    QTest::newRow("project below a build folder") << "/home/u/build/app/" << "/home/u/build/app/src/main.swift"
                                                  << false;
    QTest::newRow("project below vendor and env") << "/srv/vendor/env/app/" << "/srv/vendor/env/app/a.swift"
                                                  << false;
    QTest::newRow("the project's own build folder") << "/home/u/build/app/" << "/home/u/build/app/build/out.swift"
                                                    << true;
    QTest::newRow("nested node_modules") << "/p/" << "/p/web/node_modules/x/index.js" << true;
    QTest::newRow("upper-case extension") << "/p/" << "/p/Logo.PNG" << true;
    QTest::newRow("mixed-case extension") << "/p/" << "/p/photo.Jpg" << true;
    QTest::newRow("no extension") << "/p/" << "/p/Makefile" << false;
    QTest::newRow("excluded name any case") << "/p/" << "/p/Analysis_Options.YAML" << true;
    QTest::newRow("excluded name only whole") << "/p/" << "/p/analysis_options.yaml.bak" << false;
    QTest::newRow("fragment is a substring") << "/p/" << "/p/mybuild/ios/a.swift" << true;
    QTest::newRow("bible.dart inside a name") << "/p/" << "/p/lib/mybible.dart" << true;
    QTest::newRow("upper-case folder") << "/p/" << "/p/Pods/Lib/a.swift" << true;
}

void tst_SemanticChunking::exclusion()
{
    QFETCH(QString, root);
    QFETCH(QString, file);
    QFETCH(bool, excluded);
    QCOMPARE(IndexFileSelection::isExcluded(QUrl::fromLocalFile(file), QUrl::fromLocalFile(root)), excluded);
}

// Files come out depth first in child order. Neither the folder with an empty list nor the one
// with no list contributes an entry, and a root that is itself a file yields just that file.
void tst_SemanticChunking::flattenKeepsTreeOrder()
{
    const FileItem folder(QUrl::fromLocalFile(QStringLiteral("/p/a/")),
        QList<FileItem>{leaf(QStringLiteral("/p/a/x.swift")), leaf(QStringLiteral("/p/a/y.swift"))});
    const FileItem empty(QUrl::fromLocalFile(QStringLiteral("/p/e/")), QList<FileItem>{});
    const FileItem folderWithoutChildren = leaf(QStringLiteral("/p/f/"));
    const FileItem root(QUrl::fromLocalFile(QStringLiteral("/p/")),
        QList<FileItem>{folder, empty, folderWithoutChildren, leaf(QStringLiteral("/p/z.swift"))});

    QList<QUrl> urls;
    for (const FileItem &item : IndexFileSelection::flattenFiles(root))
        urls << item.url();
    QCOMPARE(urls, (QList<QUrl>{QUrl::fromLocalFile("/p/a/x.swift"), QUrl::fromLocalFile("/p/a/y.swift"),
                       QUrl::fromLocalFile("/p/z.swift")}));
    QCOMPARE(IndexFileSelection::flattenFiles(leaf("/p/z.swift")).size(), 1);
}

void tst_SemanticChunking::selection()
{
    // The project lives below a folder named build: its files still count.
    QTemporaryDir temp;
    const QString root = temp.path() + QStringLiteral("/build/app");
    writeFile(root + "/.gitignore", "ignored.txt\n");
    writeFile(root + "/a.swift", "let a = 1\n");
    // 500 lines give two windows, 1 to 300 and 251 to 500; with the single chunk of a.swift that
    // makes the total of 3 checked below.
    writeFile(root + "/b.swift", QByteArray(numberedLines(500).toUtf8()));
    writeFile(root + "/ignored.txt", "secret\n");
    writeFile(root + "/logo.png", "png");
    writeFile(root + "/build/out.swift", "generated\n");
    const FileItem tree(QUrl::fromLocalFile(root + QLatin1Char('/')));
    const auto rules = GitIgnoreRule::loadRules(tree.url(), {});
    const QUrl a = QUrl::fromLocalFile(root + "/a.swift");
    const QUrl b = QUrl::fromLocalFile(root + "/b.swift");
    const QHash<QUrl, QString> summaries{{a, QStringLiteral("The a file.")}, {b, QString()}};

    // Has to exist before prepareFileChunks runs, since the three lines compared at the end are
    // printed during that call.
    Console::Capture console;
    const auto prepared = IndexFileSelection::prepareFileChunks(tree, rules, summaries);
    QCOMPARE(prepared.files.size(), 2);
    QCOMPARE(prepared.files[0].item.url(), a);
    QCOMPARE(prepared.files[0].summary, std::optional<QString>(QStringLiteral("The a file.")));
    QCOMPARE(prepared.files[1].item.url(), b);
    QCOMPARE(prepared.files[1].chunks.size(), 2);
    QCOMPARE(prepared.chunkTotal, 3);
    QCOMPARE(prepared.summaryCount, 1); // an empty summary is none
    // Only ignored.txt counts as filtered by Gitignore; logo.png and build/out.swift drop out
    // without being counted there. The vector total is 3 chunks plus 1 summary.
    QCOMPARE(console.lines(), (QStringList{QStringLiteral("🚫 Gitignore filtered 1 files"),
                                  QStringLiteral("📂 Indexing 2 files"),
                                  QStringLiteral("📦 Total chunks to embed: 3 (+ 1 standalone summaries = 4 vectors)")}));
}

void tst_SemanticChunking::nothingLeftThrowsNoFiles()
{
    QTemporaryDir temp;
    writeFile(temp.path() + "/only.png", "png");
    const FileItem tree(QUrl::fromLocalFile(temp.path() + QLatin1Char('/')));
    try {
        IndexFileSelection::prepareFileChunks(tree, {}, {});
        // Reached only when nothing was thrown, so a silent empty result fails the test.
        QFAIL("expected noFiles");
    } catch (const VectorStoreError &error) {
        QCOMPARE(error.kind(), VectorStoreError::Kind::noFiles);
        QCOMPARE(error.description(), QStringLiteral("No indexable files found in the project."));
    }
}

void tst_SemanticChunking::unreadableAndEncodedFiles()
{
    QTemporaryDir temp;
    const QString utf16 = temp.path() + "/utf16.txt";
    // The explicit length and the byte order mark FF FE announce little-endian UTF-16. The code
    // units are then copied in host order, so the data matches the mark on a little-endian
    // machine. The mark itself must not appear in the text read back.
    QByteArray bytes("\xFF\xFE", 2);
    const QString text = QStringLiteral("Grüße");
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    writeFile(utf16, bytes);
    QCOMPARE(IndexFileSelection::readText(QUrl::fromLocalFile(utf16)), text);

    const QString binary = temp.path() + "/blob.bin";
    // The length is given because the last byte is zero and would otherwise end the string early.
    // C3 followed by 28 is not valid UTF-8, and the result is empty text, the same as for a
    // missing file.
    writeFile(binary, QByteArray("\xC3\x28\xFF\x00", 4));
    QCOMPARE(IndexFileSelection::readText(QUrl::fromLocalFile(binary)), QString());
    QCOMPARE(IndexFileSelection::readText(QUrl::fromLocalFile(temp.path() + "/missing.txt")), QString());
    // An unreadable file therefore still gets one chunk with its name, which is why front() has an
    // element to return.
    QCOMPARE(IndexFileSelection::chunk(IndexFileSelection::readText(QUrl::fromLocalFile(binary)),
                 QUrl::fromLocalFile(binary))
                 .front()
                 .text,
        QStringLiteral("File: blob.bin\n\n"));
}

// The .moc file is included below because a class with Q_OBJECT is defined in this .cpp rather
// than in a header.
DOVERAZ_TEST_MAIN(tst_SemanticChunking)
#include "tst_SemanticChunking.moc"
