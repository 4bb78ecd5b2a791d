/*
 * Checks the helpers behind project creation: running tools with an extended search path,
 * condensing their output into a reason, making folders and files, writing a project's
 * configuration, and refusing names or paths that cannot be used. The process tests write small
 * shell scripts into a temporary folder and run them through Create::runProcess, so the results
 * come from real child processes. The configuration and name tests work in the real Documents
 * folder as documentsFolder reports it. They share that folder for the whole run and do not clean
 * it, so each writing test needs a project name of its own.
 */
#include "Doveraz/Generators/Create.h"
#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/FolderCreateError.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/ProcessRunner.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// An executable shell script in folder.
QString writeTool(const QString &folder, const QString &name, const QByteArray &script)
{
    // The folder may be missing, as with "my tools" in the argument test.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("#!/bin/sh\n" + script);
    file.close();
    // The system starts a "#!" script directly only when its execute permission is set, and QFile
    // does not set it on a new file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Ends the whole run when there is no Documents folder. With an empty string instead, "/Shop"
// would name a folder at the root of the file system.
QString documents()
{
    const std::optional<QString> folder = documentsFolder();
    if (!folder)
        qFatal("no Documents folder");
    return *folder;
}

} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which then runs once
// per row with fresh local state; only the Documents folder carries over between tests.
class tst_CreateUtilities : public QObject
{
    Q_OBJECT

private slots:
    void extendedSearchPath_data();
    void extendedSearchPath();
    void argumentsReachTheToolWhole();
    void largeOutputOfAFailingTool();
    void killedToolFails();
    void toolReadingStdinGetsEndOfFile();
    void childSeesTheExtendedPath();
    void toolLeadsAProcessGroupOfItsOwn();
    void toolReason_data();
    void toolReason();
    void createFolder_data();
    void createFolder();
    void writeTextFile_data();
    void writeTextFile();
    void writeConfigBytes();
    void writeConfigLeavesAnExistingFolder();
    void writeConfigEscapesTheName();
    void projectNameCheck_data();
    void projectNameCheck();
    void pathsFit_data();
    void pathsFit();
};

void tst_CreateUtilities::extendedSearchPath_data()
{
    QTest::addColumn<QString>("path"); // "<none>": not in the environment
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("expected");
    // /usr/local/bin is no entry of its own here, yet it occurs inside /usr/local/bin/extra and so
    // is not added. Only /opt/homebrew/bin and the tool's folder are appended.
    QTest::newRow("a folder counts when it occurs as text") << "/usr/bin:/usr/local/bin/extra" << "/tools/x"
                                                         << "/usr/bin:/usr/local/bin/extra:/opt/homebrew/bin:/tools";
    QTest::newRow("no PATH") << "<none>" << "/tools/x"
                             << "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin:/opt/homebrew/bin:/tools";
    // The tool lies in /usr/bin, which the default already has, so the result stays at six folders
    // where the row before has seven.
    QTest::newRow("no PATH, the tool's folder in the default") << "<none>" << "/usr/bin/x"
                                                              << "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin:/opt/homebrew/bin";
    QTest::newRow("nothing missing") << "/opt/homebrew/bin:/usr/local/bin:/tools" << "/tools/x"
                                     << "/opt/homebrew/bin:/usr/local/bin:/tools";
}

void tst_CreateUtilities::extendedSearchPath()
{
    QFETCH(QString, path);
    QFETCH(QString, executable);
    QFETCH(QString, expected);
    // The marker is needed because a text column cannot tell a variable that is not set from one
    // that is empty.
    const std::optional<QString> given = path == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(path);
    QCOMPARE(Create::extendedSearchPath(given, executable), expected);
}

// The script prints each argument in brackets on a line of its own. An argument split at a space
// would give two lines, and a lost empty one would leave out the final "[]".
void tst_CreateUtilities::argumentsReachTheToolWhole()
{
    QTemporaryDir dir;
    // The tool goes into a subfolder, so the working folder holds no files at the start and the
    // last check can expect an empty list. The spaces in both names test the path of the tool as
    // well.
    const QString tool = writeTool(dir.filePath(QStringLiteral("my tools")), QStringLiteral("print args"),
                                   "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    // Had a shell read these, the touch commands would leave files in the working folder and the
    // star would be replaced by file names.
    const QStringList arguments{QStringLiteral("two words"), QStringLiteral("it's \"quoted\""),
                                QStringLiteral("$(touch pwned)"), QStringLiteral("a;touch pwned2"), QStringLiteral("*"),
                                QStringLiteral("`touch pwned3`"), QString()};
    const Create::ProcessOutput result =
        Create::runProcess(QUrl::fromLocalFile(tool), arguments, QUrl::fromLocalFile(dir.path()));
    QCOMPARE(result.status, 0);
    QStringList expected;
    for (const QString &argument : arguments)
        expected.append(QLatin1Char('[') + argument + QLatin1Char(']'));
    QCOMPARE(result.standardOutput, expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QCOMPARE(result.standardError, QString());
    // Nothing ran but the tool.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// Half a megabyte on each stream is more than a pipe usually holds. If the runner read standard
// output to its end before turning to standard error, the tool would block on the second stream
// and neither would finish. A status of 1 is returned as a result, not thrown.
void tst_CreateUtilities::largeOutputOfAFailingTool()
{
    QTemporaryDir dir;
    const QString tool = writeTool(dir.path(), QStringLiteral("chatty"),
                                   "head -c 512000 /dev/zero | tr '\\0' o\nhead -c 512000 /dev/zero | tr '\\0' e >&2\nexit 1\n");
    const Create::ProcessOutput result = Create::runProcess(QUrl::fromLocalFile(tool), {});
    QCOMPARE(result.status, 1);
    QCOMPARE(result.standardOutput, QString(512000, QLatin1Char('o')));
    QCOMPARE(result.standardError, QString(512000, QLatin1Char('e')));
}

// The shell kills itself, so there is no exit status to return. That makes it an exception, unlike
// a tool that ends with a failing status, even though some output had already arrived.
void tst_CreateUtilities::killedToolFails()
{
    QTemporaryDir dir;
    const QString tool = writeTool(dir.path(), QStringLiteral("killed"), "echo started\nkill -9 $$\n");
    QVERIFY_THROWS_EXCEPTION(ProcessRunner::Error, Create::runProcess(QUrl::fromLocalFile(tool), {}));
}

// With no arguments cat reads standard input until it ends. It must get the end at once, or the
// tool would wait forever; the output holds "done" alone because cat had nothing to copy.
void tst_CreateUtilities::toolReadingStdinGetsEndOfFile()
{
    QTemporaryDir dir;
    const QString tool = writeTool(dir.path(), QStringLiteral("reader"), "cat\necho done\n");
    const Create::ProcessOutput result = Create::runProcess(QUrl::fromLocalFile(tool), {});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.standardOutput, QStringLiteral("done\n"));
}

void tst_CreateUtilities::childSeesTheExtendedPath()
{
    QTemporaryDir dir;
    // printf adds no line break, so the output can be compared with the path exactly.
    const QString tool = writeTool(dir.path(), QStringLiteral("path"), "printf '%s' \"$PATH\"\n");
    const Create::ProcessOutput result = Create::runProcess(QUrl::fromLocalFile(tool), {});
    QCOMPARE(result.standardOutput, Create::extendedSearchPath(qEnvironmentVariable("PATH"), tool));
    // The temporary folder is new and so not in PATH yet, which puts it last.
    QVERIFY(result.standardOutput.endsWith(QLatin1Char(':') + dir.path()));
}

// Away from the terminal's group: the time limit ends the tool with whatever it started.
void tst_CreateUtilities::toolLeadsAProcessGroupOfItsOwn()
{
    QTemporaryDir dir;
    // The first line is the shell's process id, the second its process group, field 5 of the stat
    // file in /proc. The two are equal only when the process leads its group. Field 2 is the
    // program's name and cut counts spaces, so the script's name must not contain one.
    const QString tool = writeTool(dir.path(), QStringLiteral("group"), "echo $$\ncut -d' ' -f5 /proc/$$/stat\n");
    const Create::ProcessOutput result = Create::runProcess(QUrl::fromLocalFile(tool), {});
    const QStringList lines = result.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1], lines[0]);
    // The tool's group must also differ from that of the test program, or ending the group would
    // end the test too.
    QVERIFY(lines[1].toLongLong() != qint64(getpgrp()));
}

void tst_CreateUtilities::toolReason_data()
{
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<QString>("reason");
    // White space alone counts as saying nothing.
    QTest::newRow("silent") << "" << " \n" << "";
    // Lines are trimmed and blank ones dropped, and standard output is ignored once standard error
    // has text.
    QTest::newRow("standard error first") << "out" << "  first  \n\nsecond\n" << "first\nsecond";
    QTest::newRow("standard output when error says nothing") << "a\nb\n" << "\n" << "a\nb";
    // Six lines come in and the last four stay, 3 to 6, still in their order.
    QTest::newRow("the last four lines") << "" << "1\n2\n3\n4\n5\n6\n" << "3\n4\n5\n6";
    // 300 characters become 199 and an ellipsis, 200 in all.
    QTest::newRow("a long line shortened") << "" << QString(300, QLatin1Char('x'))
                                           << QString(199, QLatin1Char('x')) + QChar(0x2026);
}

void tst_CreateUtilities::toolReason()
{
    QFETCH(QString, standardOutput);
    QFETCH(QString, standardError);
    QFETCH(QString, reason);
    QCOMPARE(Create::toolReason(standardOutput, standardError), reason);
}

void tst_CreateUtilities::createFolder_data()
{
    QTest::addColumn<QString>("url"); // "{tmp}" stands for a temporary folder
    QTest::addColumn<bool>("intermediate");
    QTest::addColumn<QString>("error"); // empty: succeeds
    QTest::newRow("web URL") << "https://example.com/x" << true << "The provided URL is not a file URL.";
    QTest::newRow("empty path") << "file:" << true << "The provided URL has an empty path.";
    // The errors are given by their beginning only, as createFolder compares with startsWith; what
    // follows the colon is left open.
    QTest::newRow("missing parent without the flag") << "file://{tmp}/a/b" << false << "Failed to create folder: ";
    QTest::newRow("a file in the way") << "file://{tmp}/file" << false << "Failed to create folder: ";
    QTest::newRow("missing parents with the flag") << "file://{tmp}/a/b/c" << true << "";
    QTest::newRow("existing folder with the flag") << "file://{tmp}/existing" << true << "";
    // The parent folder is the temporary folder once the dots are resolved, so this works without
    // the flag.
    QTest::newRow("dot-dot resolved") << "file://{tmp}/existing/../made" << false << "";
}

void tst_CreateUtilities::createFolder()
{
    QFETCH(QString, url);
    QFETCH(bool, intermediate);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // Every row gets a new temporary folder with the same two entries: a folder that exists
    // already and a file that blocks the way.
    QDir(dir.path()).mkdir(QStringLiteral("existing"));
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QUrl target(url.replace(QStringLiteral("{tmp}"), dir.path()));
    try {
        Create::createFolder(target, intermediate);
        // Reached only when nothing was thrown, so a row that expects an error fails here.
        QVERIFY2(error.isEmpty(), "no error thrown");
        // The path is cleaned first because the URL of the dot-dot row still contains
        // "existing/..".
        QVERIFY(QFileInfo(QDir::cleanPath(target.toLocalFile())).isDir());
    } catch (const FolderCreateError &thrown) {
        QVERIFY2(!error.isEmpty(), qPrintable(thrown.description()));
        QVERIFY2(thrown.description().startsWith(error), qPrintable(thrown.description()));
    }
}

void tst_CreateUtilities::writeTextFile_data()
{
    QTest::addColumn<QStringList>("names"); // below a temporary folder
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<bool>("fails");
    QTest::newRow("none") << QStringList() << QStringList() << false;
    QTest::newRow("three") << QStringList{"a.swift", "b.swift", "c.txt"} << QStringList{"a.swift", "b.swift", "c.txt"} << false;
    // The folder "missing" does not exist, so the second file cannot be made. The first one stays,
    // since nothing is rolled back, and the third is never begun.
    QTest::newRow("a bad second URL stops the rest") << QStringList{"a.swift", "missing/b.swift", "c.txt"}
                                                     << QStringList{"a.swift"} << true;
}

void tst_CreateUtilities::writeTextFile()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, written);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (const QString &name : names)
        urls.append(QUrl::fromLocalFile(dir.filePath(name)));
    bool threw = false;
    try {
        Create::writeTextFile(urls);
    } catch (const std::exception &) {
        threw = true;
    }
    QCOMPARE(threw, fails);
    QStringList found = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // The folder is listed by name, so the written column has to be in that order too.
    QCOMPARE(found, written);
    // The files are created empty.
    for (const QString &name : written)
        QCOMPARE(QFileInfo(dir.filePath(name)).size(), 0);
}

// Needs a Documents folder without "Shop" in it, since the call returns true only when it made the
// folder. The blanks around the name must be gone from both the folder and the root entry.
// Comparing bytes also fixes the aligned spacing and the absence of a line break at the end.
void tst_CreateUtilities::writeConfigBytes()
{
    // It made the folder: the caller's to remove should its run fail.
    QVERIFY(Create::writeConfig(QStringLiteral("  Shop ")));
    const QByteArray expected = "{\n"
                                "  \"combined\": true,\n"
                                "  \"projects\": [\n"
                                "    {\n"
                                "      \"name\":     \"backend\",\n"
                                "      \"platform\": \"swift\",\n"
                                "      \"root\":     \"Shop-vapor\",\n"
                                "      \"include\":  [\"Sources/**/*.swift\"],\n"
                                "      \"exclude\":  [\"Public/**/*.css\", \"Public/**/*.js\"]\n"
                                "    }\n"
                                "  ],\n"
                                "  \"shared\": {\n"
                                "    \"include\": [\"Shared/**/*.swift\", \"Shared/**/*.dart\"]\n"
                                "  },\n"
                                "  \"embeddingModel\": \"text-embedding-3-large\",\n"
                                "  \"neighborCount\": 50\n"
                                "}";
    QCOMPARE(readFileBytes(documents() + QStringLiteral("/Shop/vederuv-avozir.json")), expected);
}

// An existing folder is left as it was: the call returns false, adds no configuration file and
// keeps the user's file unchanged.
void tst_CreateUtilities::writeConfigLeavesAnExistingFolder()
{
    const QString folder = documents() + QStringLiteral("/Existing");
    QVERIFY(QDir().mkpath(folder));
    QFile mine(folder + QStringLiteral("/notes.txt"));
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    QVERIFY(!Create::writeConfig(QStringLiteral("Existing")));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"notes.txt"});
    QCOMPARE(readFileBytes(folder + QStringLiteral("/notes.txt")), QByteArray("mine"));
}

// Quotes and a backslash are allowed in a Linux file name but must be escaped in JSON. Written
// raw, the quotes would end the string early and parsing would fail; reading the value back shows
// that it also survives unchanged.
void tst_CreateUtilities::writeConfigEscapesTheName()
{
    const QString name = QStringLiteral("Say \"hi\" C:\\x");
    Create::writeConfig(name);
    const Json config = parseJson(readFileBytes(documents() + QLatin1Char('/') + name + QStringLiteral("/vederuv-avozir.json")));
    QCOMPARE(QString::fromStdString(config["projects"][0]["root"].get<std::string>()), name + QStringLiteral("-vapor"));
}

void tst_CreateUtilities::projectNameCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder"); // empty: refused
    QTest::newRow("escapes Documents") << "../x" << "";
    QTest::newRow("two folders") << "a/b" << "";
    QTest::newRow("parent") << ".." << "";
    // After trimming this is a single dot, which would mean Documents itself.
    QTest::newRow("itself") << " . " << "";
    QTest::newRow("a tab inside") << "a\tb" << "";
    // Built from pieces because a plain literal converted to QString would end at the NUL, leaving
    // the valid name "a".
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "";
    QTest::newRow("blank") << " \n " << "";
    QTest::newRow("accented") << "Café" << "Café";
    QTest::newRow("trimmed") << "  Shop \n" << "Shop";
}

// An accepted name must give the same trimmed folder from both functions; a refused one must throw
// the fixed error and leave no trace on disk.
void tst_CreateUtilities::projectNameCheck()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    if (!folder.isEmpty()) {
        QCOMPARE(Create::checkedProjectName(name), folder);
        QCOMPARE(Create::projectFolder(name), documents() + QLatin1Char('/') + folder);
        return;
    }
    try {
        Create::checkedProjectName(name);
        QFAIL("accepted");
    } catch (const CreateUtilitiesError &error) {
        QCOMPARE(error.domain(), QStringLiteral("CreateUtilities"));
        QCOMPARE(error.code(), 1);
        QCOMPARE(error.description(), QStringLiteral("Invalid app name, cannot locate folder URL."));
    }
    // The configuration writer refuses it too, and writes nothing outside Documents.
    const QStringList before = QDir(documents() + QStringLiteral("/..")).entryList();
    if (!name.trimmed().isEmpty())
        QVERIFY_THROWS_EXCEPTION(CreateUtilitiesError, Create::writeConfig(name));
    QCOMPARE(QDir(documents() + QStringLiteral("/..")).entryList(), before);
}

void tst_CreateUtilities::pathsFit_data()
{
    // Below a folder that does not exist yet: the limits are those of the folder above it.
    QTest::addColumn<QString>("folder"); // below Documents
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("error"); // empty: they fit
    const QString tooLong = QStringLiteral("The project name is too long for the file system here: ");
    const QString shorter = QStringLiteral(" fit. Choose a shorter name.");
    const QString long255(255, QLatin1Char('n'));
    // Folders may use the full 255 bytes, as no temporary name is derived from them.
    QTest::newRow("a name of 255 bytes") << long255 << QStringList{"a/b.txt"} << "";
    // Seven bytes are kept back from a file name for the temporary: 255 - 7 = 248.
    QTest::newRow("a file name with room for its temporary") << "p" << QStringList{QString(248, QLatin1Char('f'))} << "";
    // The message shows a long name as 39 characters and an ellipsis, but still gives its full
    // length of 249 bytes.
    QTest::newRow("one byte more") << "p" << QStringList{QString(249, QLatin1Char('f'))}
                                   << tooLong + "the name \u201c" + QString(39, QLatin1Char('f')) + QChar(0x2026)
                                          + "\u201d would be 249 bytes, and at most 248" + shorter;
    QTest::newRow("a folder on the way") << "p" << QStringList{QString(256, QLatin1Char('d')) + "/a"}
                                         << tooLong + "the name \u201c" + QString(39, QLatin1Char('d')) + QChar(0x2026)
                                                + "\u201d would be 256 bytes, and at most 255" + shorter;
    // Seventeen folders of 250 bytes: every name fits, the path does not.
    QStringList deep(17, QString(250, QLatin1Char('x')));
    // The files alone come to 17 x 250 bytes, 16 slashes and 9 for "/deep.txt", 4275 in all. The
    // error column is empty although the row must fail, because the total depends on where
    // Documents lies; pathsFit works it out.
    QTest::newRow("a path too long") << "p" << QStringList{deep.join(QLatin1Char('/')) + "/deep.txt"} << "";
}

void tst_CreateUtilities::pathsFit()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    QFETCH(QString, error);
    const QString project = documents() + QLatin1Char('/') + folder;
    // Comparing with a QByteArray compares the text; two plain char pointers would be compared by
    // address.
    if (QTest::currentDataTag() == QByteArray("a path too long")) {
        // Counted in UTF-8 bytes and not characters, with one more for the slash between project
        // and file.
        const qsizetype bytes = project.toUtf8().size() + 1 + files.first().toUtf8().size();
        error = QStringLiteral("The project name is too long for the file system here: the path of deep.txt would be "
                               "%1 bytes, and at most 4088 fit. Choose a shorter name.")
                    .arg(bytes);
    }
    try {
        Create::checkPathsFit(project, files);
        QVERIFY2(error.isEmpty(), "accepted");
    } catch (const CreateUtilitiesError &thrown) {
        // The same code as for a refused project name, so the description is what tells the two
        // apart.
        QCOMPARE(thrown.code(), 1);
        QCOMPARE(thrown.description(), error);
    }
}

DOVERAZ_TEST_MAIN(tst_CreateUtilities)
#include "tst_CreateUtilities.moc"
