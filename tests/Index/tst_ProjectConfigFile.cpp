/*
 * Tests how a folder's configuration file is found, proposed by default, decoded from JSON and
 * written to disk. Slots ending in _data fill a table, and Qt Test runs the slot of the same name
 * once per row. The disk tests each work in a temporary folder of their own and hand its URL to
 * findConfigFile, makeDefaultConfig or writeConfigFile, so they share no state beyond a constant
 * id. The write tests chain these calls and then compare bytes, or decode them again, to prove
 * that what is written can be read.
 */
#include "Doveraz/Index/ProjectConfigFile.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/Json.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace doveraz;

namespace {

const QUuid projectId = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));

// Items of a folder: "name/" is a folder, anything else a small file.
void makeItems(const QString &root, const QStringList &items)
{
    for (const QString &item : items) {
        const QString path = QDir(root).filePath(item);
        if (item.endsWith(u'/')) {
            // A failing QVERIFY returns from this helper alone: the test is marked as failed, but
            // its caller goes on with a partly filled folder.
            QVERIFY(QDir().mkpath(path));
        } else {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }
}

struct Entry
{
    QString name;
    QString root;
};

} // namespace

class tst_ProjectConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void find_data();
    void find();
    void findsNothingInAMissingFolder();
    void defaultConfig_data();
    void defaultConfig();
    void defaultConfigFailsOnAMissingFolder();
    void decode_data();
    void decode();
    void writesTheFixedForm();
    void writtenFileReadsBack();
    void replacesAtomically();
    void failedWriteKeepsTheOldFile();
};

void tst_ProjectConfigFile::find_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("expected");   // relative name, empty: none
    QTest::newRow("exact name") << QStringList{"README.md", "vederuv-avozir.json"} << "vederuv-avozir.json";
    QTest::newRow("written in capitals") << QStringList{"VEDERUV-AVOZIR.JSON"} << "VEDERUV-AVOZIR.JSON";
    // All three names match once case is ignored, so this row fixes the tie: the lower-case
    // spelling wins although it is created last. It needs a file system that tells case apart, or
    // the three names would be one file.
    QTest::newRow("exact name wins over a case variant")
        << QStringList{"Vederuv-Avozir.json", "VEDERUV-avozir.JSON", "vederuv-avozir.json"} << "vederuv-avozir.json";
    QTest::newRow("only inside a sub-folder") << QStringList{"app/vederuv-avozir.json"} << "";
    QTest::newRow("hidden file is never found") << QStringList{".vederuv-avozir.json"} << "";
    QTest::newRow("inside a hidden folder") << QStringList{".config/vederuv-avozir.json"} << "";
    // The trailing slash makes makeItems create a folder. The lookup goes by name and does not
    // check the type, so callers can get the URL of a folder.
    QTest::newRow("a folder of that name matches") << QStringList{"vederuv-avozir.json/"} << "vederuv-avozir.json";
    QTest::newRow("similar name") << QStringList{"vederuv-avozir.json.bak", "old-vederuv-avozir.json"} << "";
    QTest::newRow("empty folder") << QStringList{} << "";
}

void tst_ProjectConfigFile::find()
{
    QFETCH(QStringList, items);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    makeItems(dir.path(), items);
    const auto found = findConfigFile(QUrl::fromLocalFile(dir.path()));
    if (expected.isEmpty()) {
        QVERIFY2(!found, qPrintable(found ? found->toString() : QString()));
    } else {
        QVERIFY(found);
        // The comparison keeps case, so the URL has to carry the spelling on disk, such as
        // "VEDERUV-AVOZIR.JSON". cleanPath drops a trailing slash that a folder's URL may have.
        QCOMPARE(QDir::cleanPath(found->toLocalFile()), QDir(dir.path()).filePath(expected));
    }
}

void tst_ProjectConfigFile::findsNothingInAMissingFolder()
{
    QTemporaryDir dir;
    // A folder that does not exist, like an empty URL, means "not found" here, whereas
    // makeDefaultConfig throws for a missing one.
    QVERIFY(!findConfigFile(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone")))));
    QVERIFY(!findConfigFile(QUrl()));
}

// The rows spell out the rule: sub-folders with no file beside them give a combined configuration
// with one entry per sub-folder; otherwise there is a single entry with the given name and root
// ".". Hidden items and the configuration file itself are left out before this is decided.
void tst_ProjectConfigFile::defaultConfig_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("combined");
    QTest::addColumn<QStringList>("entries");   // "name:root"
    QTest::newRow("empty folder") << QStringList{} << false << QStringList{"Shop:."};
    QTest::newRow("hidden folder and one sub-folder")
        << QStringList{".git/", "app/"} << true << QStringList{"app:app"};
    // Order goes by character code: "A" is 65 and "a" is 97, so "Api" precedes "api". The two can
    // exist side by side just on a case-sensitive file system.
    QTest::newRow("case-sensitive order")
        << QStringList{"web/", "api/", "Api/"} << true << QStringList{"Api:Api", "api:api", "web:web"};
    QTest::newRow("capital Z before small a") << QStringList{"alpha/", "Zeta/"} << true
                                              << QStringList{"Zeta:Zeta", "alpha:alpha"};
    QTest::newRow("a top-level file makes one project")
        << QStringList{"app/", "README.md"} << false << QStringList{"Shop:."};
    QTest::newRow("only files") << QStringList{"main.swift"} << false << QStringList{"Shop:."};
    // If the configuration file counted as a file, writing it once would turn the next default for
    // the same folder from app:app into Shop:.
    QTest::newRow("configuration file is ignored")
        << QStringList{"app/", "Vederuv-Avozir.json"} << true << QStringList{"app:app"};
    // The name matches loosely here: a prefix, another case and a missing ".json" still lead to
    // exclusion, while findConfigFile insists on the whole name.
    QTest::newRow("folder named like the configuration is ignored")
        << QStringList{"app/", "old-VEDERUV-avozir/"} << true << QStringList{"app:app"};
    QTest::newRow("hidden file does not count as a file")
        << QStringList{".DS_Store", "server/"} << true << QStringList{"server:server"};
}

void tst_ProjectConfigFile::defaultConfig()
{
    QFETCH(QStringList, items);
    QFETCH(bool, combined);
    QFETCH(QStringList, entries);
    QTemporaryDir dir;
    makeItems(dir.path(), items);

    const DoverazMasterConfig config =
        makeDefaultConfig(QUrl::fromLocalFile(dir.path()), QStringLiteral("Shop"), QStringLiteral("react"), projectId);

    QCOMPARE(config.id, std::optional<QUuid>(projectId));
    QCOMPARE(config.combined, combined);
    QCOMPARE(config.embeddingModel, std::optional<QString>(QStringLiteral("text-embedding-3-large")));
    QCOMPARE(config.neighborCount, std::optional<qint64>(50));
    QVERIFY(!config.shared);
    QStringList actual;
    for (const DoverazConfigEntry &entry : config.projects) {
        actual << entry.name + u':' + entry.root;
        QCOMPARE(entry.platform, QStringLiteral("react"));
        QCOMPARE(entry.include, QStringList{QStringLiteral("**/*")});
        // Exclude is present but empty, which differs from the absent value that decoding gives
        // for a missing or null key.
        QCOMPARE(entry.exclude, std::optional<QStringList>(QStringList()));
        QVERIFY(!entry.buildCommand);
    }
    QCOMPARE(actual, entries);
}

void tst_ProjectConfigFile::defaultConfigFailsOnAMissingFolder()
{
    QTemporaryDir dir;
    try {
        makeDefaultConfig(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone"))), QStringLiteral("x"),
                          QStringLiteral("swift"), projectId);
        QFAIL("no error");
    } catch (const FileSystemError &error) {
        QCOMPARE(error.description(), QStringLiteral("The folder \u201cgone\u201d couldn\u2019t be opened."));
    }
}

void tst_ProjectConfigFile::decode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    const QByteArray entry = R"({"name":"app","platform":"swift","root":".","include":["**/*"]})";
    QTest::newRow("minimal") << R"({"combined":false,"projects":[)" + entry + "]}" << true;
    // For an optional key null equals missing, and unknown keys are skipped at both levels. The
    // "null combined" row shows that a required key gets no such leniency.
    QTest::newRow("null optionals and unknown keys")
        << QByteArray(R"({"combined":true,"id":null,"shared":null,"neighborCount":null,"//":"comment",)"
                      R"("projects":[{"name":"a","platform":"swift","root":"a","include":[],"exclude":null,"x":1}]})")
        << true;
    // JSON reads "\/" as "/", so root must become "a/b"; decode uses that slash to recognise this
    // row.
    QTest::newRow("lower-case id and escaped slashes")
        << QByteArray(R"({"combined":false,"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","projects":[)"
                      R"({"name":"a","platform":"swift","root":"a\/b","include":["**\/*.swift"]}]})")
        << true;
    QTest::newRow("missing combined") << R"({"projects":[)" + entry + "]}" << false;
    QTest::newRow("missing projects") << QByteArray(R"({"combined":false})") << false;
    QTest::newRow("null combined") << R"({"combined":null,"projects":[)" + entry + "]}" << false;
    QTest::newRow("entry without root")
        << QByteArray(R"({"combined":false,"projects":[{"name":"a","platform":"swift","include":[]}]})") << false;
    QTest::newRow("shared without include")
        << R"({"combined":false,"shared":{"exclude":[]},"projects":[)" + entry + "]}" << false;
    QTest::newRow("malformed id") << R"({"combined":false,"id":"not-a-uuid","projects":[)" + entry + "]}" << false;
    QTest::newRow("neighborCount as text")
        << R"({"combined":false,"neighborCount":"50","projects":[)" + entry + "]}" << false;
    QTest::newRow("include element of wrong type")
        << QByteArray(R"({"combined":false,"projects":[{"name":"a","platform":"s","root":".","include":[1]}]})")
        << false;
    QTest::newRow("not an object") << QByteArray("[]") << false;
}

void tst_ProjectConfigFile::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    try {
        const auto config = decodeJsonText<DoverazMasterConfig>(json);
        QVERIFY2(valid, "decoded a file that must be rejected");
        QCOMPARE(config.projects.size(), 1);
        QVERIFY(!config.projects.first().exclude);
        if (config.id)
            QCOMPARE(*config.id, projectId);
        if (config.projects.first().root.contains(u'/'))
            QCOMPARE(config.projects.first().include, QStringList{QStringLiteral("**/*.swift")});
    } catch (const JsonError &error) {
        // For a valid row the error's own text becomes the failure message. Other exception types
        // are not caught, so bad input has to surface as JsonError.
        QVERIFY2(!valid, error.what());
    }
}

void tst_ProjectConfigFile::writesTheFixedForm()
{
    QTemporaryDir dir;
    makeItems(dir.path(), {"web/", "Api/", ".git/"});
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    writeConfigFile(makeDefaultConfig(folder, QStringLiteral("Shop"), QStringLiteral("flutter"), projectId), folder);
    // Comparing bytes pins key order, spacing and escapes. A fixed fixture can work because the
    // roots are relative and the temporary path is not in the output.
    QCOMPARE(test::readFileBytes(dir.filePath(QStringLiteral("vederuv-avozir.json"))), test::fixtureBytes(QStringLiteral("data/written-config.json")));
}

void tst_ProjectConfigFile::writtenFileReadsBack()
{
    QTemporaryDir dir;
    DoverazMasterConfig config;
    config.combined = false;
    // The values go by field order, so reordering the struct's fields changes their meaning here.
    // The accent and the quotes test encoding and escaping on the way out and back.
    config.projects.append({QStringLiteral("Caf\u00e9 \"app\""), QStringLiteral("swift"), QStringLiteral("src/app"),
                            {QStringLiteral("**/*.swift")}, std::nullopt, QStringLiteral("swift build")});
    config.shared = DoverazConfigFilters{{QStringLiteral("*.md")}, QStringList{QStringLiteral("build/**")}};
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    writeConfigFile(config, folder);

    const auto found = findConfigFile(folder);
    QVERIFY(found);
    const QByteArray bytes = test::readFileBytes(found->toLocalFile());
    // Optionals without a value, such as this entry's exclude, are left out and not written as
    // null.
    QVERIFY(!bytes.contains("null"));
    QVERIFY(bytes.contains(R"("root" : "src\/app")"));
    QCOMPARE(decodeJsonText<DoverazMasterConfig>(bytes), config);
}

void tst_ProjectConfigFile::replacesAtomically()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vederuv-avozir.json"));
    // The old text is valid JSON with no projects and over 4096 bytes long, so neither a shortened
    // nor a mixed result could pass for it.
    const QByteArray old = QByteArray(R"({"combined":true,"projects":[],"comment":")") + QByteArray(4096, 'o') + "\"}";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    // A reader that opened the old file keeps reading it whole: the new file
    // arrives by rename, never by truncating the old one in place.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));

    const QUrl folder = QUrl::fromLocalFile(dir.path());
    writeConfigFile(makeDefaultConfig(folder, QStringLiteral("Shop"), QStringLiteral("swift"), projectId), folder);

    QCOMPARE(reader.readAll(), old);
    const auto written = decodeJsonText<DoverazMasterConfig>(test::readFileBytes(path));
    QCOMPARE(written.projects.size(), 1);
    QCOMPARE(written.projects.first().name, QStringLiteral("Shop"));
    // Hidden entries are listed too, so a temporary file left behind by the write would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("vederuv-avozir.json")});
}

void tst_ProjectConfigFile::failedWriteKeepsTheOldFile()
{
    QTemporaryDir dir;
    // A folder in the file's place cannot be replaced; what is inside stays.
    makeItems(dir.path(), {"vederuv-avozir.json/keep.txt"});
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    DoverazMasterConfig config;
    QVERIFY_THROWS_EXCEPTION(FileSystemError, writeConfigFile(config, folder));
    QCOMPARE(test::readFileBytes(dir.filePath(QStringLiteral("vederuv-avozir.json/keep.txt"))), QByteArray("x"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("vederuv-avozir.json")});

    try {
        // The missing folder is not created; the write fails instead. startsWith leaves room for
        // further detail after the sentence.
        writeConfigFile(config, QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone"))));
        QFAIL("no error");
    } catch (const FileSystemError &error) {
        QVERIFY(error.description().startsWith(
            QStringLiteral("The file \u201cvederuv-avozir.json\u201d couldn\u2019t be saved in the folder \u201cgone\u201d.")));
    }
}

DOVERAZ_TEST_MAIN(tst_ProjectConfigFile)
#include "tst_ProjectConfigFile.moc"
