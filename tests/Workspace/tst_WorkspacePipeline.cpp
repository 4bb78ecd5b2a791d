/*
 * Drives a WorkspaceController through whole project opens and checks what it publishes
 * afterwards. A test writes a configuration and files into a ProjectFolder, opens that folder
 * through the fixture or the controller, then compares controller state, captured console lines
 * and the requests the fixture's backend recorded. Many tests share one fixture-held controller,
 * so the order of reset, request clearing, console capture and open decides which open a check is
 * about. Work that may land after an open, such as cache files, document saves and summaries, is
 * polled, while state the open itself must set is compared at once.
 */
#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Engine/ShellCompiler.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Index/SemanticIndexLoadingView.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Workspace/WorkspaceFixture.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"

#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Passed to waits that span a build, a compile or a ticket, where the QTRY macros' default of five
// seconds could be too short. A wait ends as soon as its condition holds, so a large value costs
// time only when a test fails.
constexpr int patience = 20000; // ms for a pipeline under parallel load

// Matching by prefix lets a test fix the known part of a message and leave open a tail such as a
// decoder's reason. Repeated lines are kept, in console order, so callers can also check that a
// message was printed exactly once.
QStringList linesStartingWith(const Console::Capture &console, const QString &start)
{
    QStringList found;
    for (const QString &line : console.lines()) {
        if (line.startsWith(start))
            found.append(line);
    }
    return found;
}

// Does now what an autosave still pending would do, and waits until the saves
// asked for so far are written.
void saveAsAPendingAutosaveWould(WorkspaceController &controller, const QUrl &file)
{
    controller.saveCurrentFile();
    const QFuture<void> written = controller.chatContext().saveOpenDocument({file});
    // On a timeout the macro records the failure and returns from this helper only, so the calling
    // test goes on to its next statement.
    QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), patience);
}

// The map's values are file URLs, and several entries may name the same file. Dropping repeats and
// sorting gives one entry per file in a fixed order, so two maps can be compared as lists whatever
// order they iterate in.
QList<QUrl> mapFiles(const SemanticIndex::FileMap &map)
{
    QList<QUrl> files;
    for (const QUrl &url : map) {
        if (!files.contains(url))
            files.append(url);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared. A slot with a _data
// twin runs once per row of the table that twin fills, and QFETCH reads the row's columns by name.
class tst_WorkspacePipeline : public QObject
{
    Q_OBJECT

private slots:
    // Runs once for the whole class, while init and cleanup run around each test and each data
    // row. A row therefore starts from a reset fixture and cannot lean on what the row before it
    // opened.
    void initTestCase() { m_fixture.start(); }
    void init() { m_fixture.reset(); }
    void cleanup() { m_fixture.finish(); }

    void newWorkspaceStartsEmpty();
    void openTable_data();
    void openTable();
    void openedTwiceWithIdRestoresFromCache();
    void twoWindowsSearchWithTheirOwnNeighborCount_data();
    void twoWindowsSearchWithTheirOwnNeighborCount();
    void withoutIdEveryOpenBuildsAndNothingIsCached();
    void projectIdAlignment_data();
    void projectIdAlignment();
    void compilers_data();
    void compilers();
    void savedConfigurationChecksItsBuildCommands_data();
    void savedConfigurationChecksItsBuildCommands();
    void savedConfigurationThatNoLongerDecodesKeepsTheCompilers();
    void failedBuildIsPublished();
    void skippedPiecesAreOnTheCard_data();
    void skippedPiecesAreOnTheCard();
    void twoOpensBackToBackTheSecondWins();
    void recordsOnlyTheFilesTheIndexTakes();
    void dropAndImporter_data();
    void dropAndImporter();
    void progressCardFollowsARealBuild();
    void projectSwitchPublishesTheNewRootLast();

private:
    // Asks the fixture again on each call rather than keeping a reference, so code that runs after
    // m_fixture.reset() in the middle of a test talks to the controller the fixture holds then.
    WorkspaceController &controller() { return *m_fixture.controller; }
    // A project opened fully, with a compiler, a git store, an index and an open dirty document.
    void openPreviousProject(ProjectFolder &previous);

    // As a member it outlives the ProjectFolder objects local to a test: those are destroyed when
    // the test function returns, before cleanup() calls finish().
    WorkspaceFixture m_fixture;
};

void tst_WorkspacePipeline::newWorkspaceStartsEmpty()
{
    QVERIFY(!controller().rootItem());
    QVERIFY(!controller().selection());
    QVERIFY(controller().navHistory().isEmpty());
    // With an empty history there is no current entry; 0 would already name the first one.
    QCOMPARE(controller().navIndex(), -1);
    QCOMPARE(controller().selectedModelID(), QStringLiteral("gemini-3.1-pro-preview"));
    // Compared with a default-made status first; the next line then pins down that such a default
    // means "not a repository", so a changed default would not slip through.
    QCOMPARE(controller().gitStatus(), GitRepoStatus());
    QVERIFY(!controller().gitStatus().isRepo);
    QVERIFY(!controller().vectorIndex());
    QVERIFY(controller().vectorMap().isEmpty());
    QVERIFY(!controller().projectRootURL());
    QVERIFY(!controller().chatContext().vectorIndex);
    // One file named by URLs made two ways is one request; two files are two.
    QCOMPARE(PendingReindex{QUrl(QStringLiteral("file:///p/a.swift"))},
        PendingReindex{QUrl::fromLocalFile(QStringLiteral("/p/a.swift"))});
    QVERIFY(!(PendingReindex{QUrl::fromLocalFile(QStringLiteral("/p/a.swift"))}
        == PendingReindex{QUrl::fromLocalFile(QStringLiteral("/p/b.swift"))}));
}

// Needs a folder whose configuration names exactly one usable compiler and which holds alpha.txt.
// It ends with an unsaved edit on purpose: the open that follows must both save that document and
// clear it.
void tst_WorkspacePipeline::openPreviousProject(ProjectFolder &previous)
{
    m_fixture.open(previous.url());
    QVERIFY(controller().vectorIndex());
    QCOMPARE(controller().projectCompilers().size(), 1);
    QVERIFY(controller().gitStore());
    controller().setSelection(previous.file(QStringLiteral("alpha.txt")));
    // The document is loaded some time after the selection changes. Waiting for its file URL makes
    // sure the edit below belongs to alpha.txt and not to the still empty document.
    QTRY_VERIFY(controller().codeDocument().fileURL.has_value());
    controller().setDocumentText(QStringLiteral("edited before leaving\n"));
    QVERIFY(controller().isDirty());
}

void tst_WorkspacePipeline::openTable_data()
{
    // An empty value stands for a folder without a configuration file, which is a different case
    // from a file whose JSON cannot be read.
    QTest::addColumn<QByteArray>("config");     // empty: no file
    QTest::addColumn<bool>("sheet");
    QTest::addColumn<int>("neighbors");
    QTest::addColumn<QString>("lineStart");     // %1 the folder's path, %2 the file's
    // Used by the "no combined" row: a usable compiler in a configuration that fails to decode.
    // The test expects no compilers in any row, so a partly read configuration must not leak its
    // projects.
    const QString compiler = QLatin1Char('[') + entry("App", ".", QStringLiteral("true")) + QLatin1Char(']');
    // The 0 is only a filler: a row that expects the sheet returns from openTable before neighbors
    // is compared.
    QTest::newRow("no configuration") << QByteArray() << true << 0
                                      << QStringLiteral("ℹ️ No vederuv-avozir.json found under %1");
    // A configuration that cannot be decoded does not stop the open. The index is still built,
    // with the default count of 50, and no sheet is shown.
    QTest::newRow("invalid JSON") << QByteArray("{ \"combined\": ") << false << 50
                                  << QStringLiteral("⚠️ Failed to load or decode %2: ");
    // This text is well-formed JSON, so it gets past the parser and fails only because a required
    // member is absent. The expected outcome is the same as for broken JSON.
    QTest::newRow("no combined") << (QStringLiteral("{\"projects\":") + compiler + QLatin1Char('}')).toUtf8() << false
                                 << 50 << QStringLiteral("⚠️ Failed to load or decode %2: ");
    QTest::newRow("valid without id") << configText(QStringLiteral("\"neighborCount\":7")) << false << 7
                                      << QStringLiteral("✅ Loaded DoverazMasterConfig from %2");
    // Out of range is refused, not cut to a count that picks no context file.
    QTest::newRow("neighborCount 0") << configText(QStringLiteral("\"neighborCount\":0")) << false << 50
                                     << QStringLiteral("⚠️ neighborCount 0 is outside 1 to 2147483647; the default 50 is used");
    // 4294967296 is 2 to the power 32, whose low 32 bits are all zero. Narrowed to an int before
    // the check it would become 0, and the message would name the wrong number; the expected line
    // shows the value as written.
    QTest::newRow("neighborCount above INT_MAX") << configText(QStringLiteral("\"neighborCount\":4294967296")) << false << 50
                                                 << QStringLiteral("⚠️ neighborCount 4294967296 is outside 1 to 2147483647");
    // A file of megabytes is echoed only up to its bound.
    QTest::newRow("a 2 MB file") << configText(QStringLiteral("\"notes\":\"") + QString(2 * 1024 * 1024, u'x')
                                               + QStringLiteral("\",\"neighborCount\":7"))
                                 << false << 7 << QStringLiteral("🔧 vederuv-avozir.json contents:\n");
}

// Opens the row's folder on top of a project that left every part of the workspace filled. Each
// check for an empty field therefore shows that the switch cleared it, not that it had never been
// set.
void tst_WorkspacePipeline::openTable()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, sheet);
    QFETCH(int, neighbors);
    QFETCH(QString, lineStart);

    // The previous project gets an id so that it is cached. The last check of this test relies on
    // that: exactly this one id may be in the cache directory.
    const QUuid previousId = QUuid::createUuid();
    ProjectFolder previous(configText(idMember(previousId),
        QLatin1Char('[') + entry("Previous", ".", QStringLiteral("true")) + QLatin1Char(']')));
    openPreviousProject(previous);
    // The cache file can appear after the open has ended. Waiting here keeps the list of cached
    // projects settled before the row's own folder is opened.
    QTRY_VERIFY(WorkspaceFixture::cacheExists(previousId));
    const QByteArray unsaved = "edited before leaving\n";

    ProjectFolder folder(config);
    // Created after the previous project was opened, so the lines counted below come from the
    // row's open alone.
    Console::Capture console;
    m_fixture.open(folder.url());

    const QString configPath = folder.repo.filePath(QStringLiteral("vederuv-avozir.json"));
    // Replacing by hand leaves a row without %1 or %2 untouched, whereas QString::arg() prints a
    // warning when a marker is absent.
    const QString start = QString(lineStart).replace(QStringLiteral("%1"), folder.path()).replace(QStringLiteral("%2"), configPath);
    QCOMPARE(linesStartingWith(console, start).size(), 1);
    QCOMPARE(controller().showingInitProjectSheet(), sheet);
    // 70 * 1024 is 71680 characters. The row with the large file carries 2097152 filler characters
    // in one member, so echoing its contents whole would break this bound, while a cut echo with
    // its heading fits.
    for (const QString &line : console.lines())
        QVERIFY2(line.size() < 70 * 1024, qPrintable(line.left(80)));

    // The new root and its tree, and nothing of the project left behind.
    QCOMPARE(controller().projectRootURL(), std::optional<QUrl>(folder.url()));
    QCOMPARE(controller().rootItem()->url(), folder.url());
    // Holds even though the previous project had one compiler: none of the rows gives the new
    // folder one that may be used.
    QVERIFY(controller().projectCompilers().isEmpty());
    QVERIFY(!controller().selection());
    QCOMPARE(controller().codeDocument().text, QString());
    QCOMPARE(controller().codeDocument().rootURLString, QString());
    QVERIFY(!controller().isDirty());
    QCOMPARE(controller().navIndex(), -1);
    // The old project's files lie under another folder, so a single entry carried over from its
    // map fails the prefix check.
    for (const QUrl &file : controller().vectorMap())
        QVERIFY2(file.toLocalFile().startsWith(folder.path()), qPrintable(file.toString()));
    // The dirty document went to its own file before it was emptied.
    QTRY_COMPARE(previous.repo.readFile(QStringLiteral("alpha.txt")), unsaved);
    // The autosave the edit asked for does not write the emptied document over it.
    saveAsAPendingAutosaveWould(controller(), previous.file(QStringLiteral("alpha.txt")));
    QCOMPARE(previous.repo.readFile(QStringLiteral("alpha.txt")), unsaved);
    // The late save must also leave the document detached, not tie it to alpha.txt again.
    QVERIFY(!controller().codeDocument().fileURL);

    // Without a configuration the open stops early. The folder waits in pendingFolderURL for the
    // sheet, and the index, git store, configuration and progress must stay unset, in the
    // controller as well as in the chat context.
    if (sheet) {
        QVERIFY(console.contains(QStringLiteral("ℹ️ Prompting project creation.")));
        QCOMPARE(controller().pendingFolderURL(), std::optional<QUrl>(folder.url()));
        QVERIFY(!controller().vectorIndex());
        QVERIFY(!controller().gitStore());
        QVERIFY(!controller().masterConfig());
        QCOMPARE(controller().indexingTotal(), 0);
        QVERIFY(!controller().chatContext().vectorIndex);
        return;
    }
    QVERIFY(controller().vectorIndex());
    QVERIFY(mapFiles(controller().vectorMap()).contains(folder.file(QStringLiteral("alpha.txt"))));
    QVERIFY(mapFiles(controller().vectorMap()).contains(folder.file(QStringLiteral("beta.txt"))));
    // Covers both a count taken from the file, 7, and the default of 50 that replaces a refused or
    // unreadable one.
    QCOMPARE(controller().vectorIndex()->neighborCount(), neighbors);
    QCOMPARE(controller().gitStore()->rootURL(), folder.url());
    QCOMPARE(controller().chatContext().projectRootURL, std::optional<QUrl>(folder.url()));
    // Built but never cached: only the previous project has a cache.
    QCOMPARE(WorkspaceFixture::cachedProjects(), QStringList{uuidText(previousId)});
}

// The first open builds the index and writes it under the configuration's id; the second must find
// it by that id and send no embedding request.
void tst_WorkspacePipeline::openedTwiceWithIdRestoresFromCache()
{
    const QUuid id = QUuid::createUuid();
    ProjectFolder folder(configText(idMember(id)));
    m_fixture.open(folder.url());
    QVERIFY(controller().indexingTotal() > 0);
    // The cache may be written after the open has returned. Without this wait the second open
    // could find nothing on disk and build again.
    QTRY_VERIFY(WorkspaceFixture::cacheExists(id));

    // Drops the requests of the first build, so the count checked below belongs to the second open
    // only.
    m_fixture.backend.clearRequests();
    m_fixture.reset();
    // Attached after the reset, so that it listens to the controller which does the second open.
    QSignalSpy progress(&controller(), &WorkspaceController::indexingProgressChanged);
    Console::Capture console;
    m_fixture.open(folder.url());

    QVERIFY(console.contains(QStringLiteral("⚡️ Semantic Index restored from disk cache.")));
    QVERIFY(controller().vectorIndex());
    QVERIFY(mapFiles(controller().vectorMap()).contains(folder.file(QStringLiteral("alpha.txt"))));
    // The index and map are filled although no text was sent for embedding, so the vectors can
    // only have come from the cache.
    QCOMPARE(m_fixture.embeddingRequests(), 0);
    // Only the reset at the new root: no build progress.
    QCOMPARE(controller().indexingTotal(), 0);
    QCOMPARE(progress.size(), 1);
}

void tst_WorkspacePipeline::twoWindowsSearchWithTheirOwnNeighborCount_data()
{
    // The neighbour count reaches an index by two routes, a fresh build and a restore from disk.
    // Each row takes one of them, as either could lose the project's own value.
    QTest::addColumn<bool>("restored");
    QTest::newRow("built") << false;
    QTest::newRow("restored from the cache") << true;
}

// Two windows, two projects of two files each, asking for 1 and 2 pieces: each
// window's searches keep its own project's count after the other one opened.
void tst_WorkspacePipeline::twoWindowsSearchWithTheirOwnNeighborCount()
{
    QFETCH(bool, restored);
    const QUuid firstId = QUuid::createUuid();
    const QUuid secondId = QUuid::createUuid();
    // The counts differ so that a mix-up shows in the number of hits: the same query must give 1
    // hit in the first window and 2 in the second.
    ProjectFolder first(configText(idMember(firstId) + QStringLiteral(",\"neighborCount\":1")));
    ProjectFolder second(configText(idMember(secondId) + QStringLiteral(",\"neighborCount\":2")));
    if (restored) {
        m_fixture.open(first.url());
        m_fixture.open(second.url());
        // Both caches must be on disk before the reset. If one were late, its window would build
        // instead, and the count of restore lines below would fall short of 2.
        QTRY_VERIFY(WorkspaceFixture::cacheExists(firstId) && WorkspaceFixture::cacheExists(secondId));
        m_fixture.reset();
    }

    WorkspaceController &firstWindow = controller();
    // Shares the fixture's model context but is a controller of its own, as a second window would
    // have. It is local, so it is gone before cleanup() runs.
    WorkspaceController secondWindow(m_fixture.container->mainContext());
    m_fixture.backend.clearRequests();
    Console::Capture console;
    // The first project is opened first and searched last. If the count lived in state shared by
    // the windows, the second open would have changed it from 1 to 2 by the time the first window
    // searches.
    m_fixture.open(first.url());
    // The fixture's open() acts on its own controller, so for the second window the record is
    // fetched and the open awaited by hand.
    test::waitFor(secondWindow.openProject(second.url(), secondWindow.fetchOrCreateProject(second.url())));
    const QString restoredLine = QStringLiteral("⚡️ Semantic Index restored from disk cache.");
    // Proves the row took the route it is named for: one restore line per window from the cache,
    // none when both were built.
    QCOMPARE(console.lines().count(restoredLine), restored ? 2 : 0);
    QVERIFY(firstWindow.vectorIndex() && secondWindow.vectorIndex());

    const auto firstHits = test::waitFor(SemanticVectorStore::search(firstWindow.vectorIndex(), "rockets", 0, true));
    const auto secondHits = test::waitFor(SemanticVectorStore::search(secondWindow.vectorIndex(), "rockets", 0, true));
    QCOMPARE(firstHits.size(), 1);
    QCOMPARE(secondHits.size(), 2);
    QCOMPARE(firstHits[0].url, first.file(QStringLiteral("beta.txt")));
    for (const auto &hit : secondHits)
        QVERIFY2(hit.url.toLocalFile().startsWith(second.path()), qPrintable(hit.url.toString()));
}

// An id is what a cache is stored under, so without one each open has to build from the start.
void tst_WorkspacePipeline::withoutIdEveryOpenBuildsAndNothingIsCached()
{
    ProjectFolder folder(configText());
    m_fixture.open(folder.url());
    const int first = m_fixture.embeddingRequests();
    QVERIFY(first > 0);
    m_fixture.open(folder.url());
    // The backend's count was not cleared between the opens. If the first sent n requests, the
    // second must send n more, giving 2n; a restore would leave it at n.
    QCOMPARE(m_fixture.embeddingRequests(), 2 * first);
    QVERIFY(controller().vectorIndex());
    QVERIFY(WorkspaceFixture::cachedProjects().isEmpty());
}

void tst_WorkspacePipeline::projectIdAlignment_data()
{
    QTest::addColumn<bool>("differs");
    QTest::newRow("id differs: saved") << true;
    QTest::newRow("id equal: nothing") << false;
}

// When the stored record and the configuration file disagree about the id, the file's id wins, in
// memory and in the store. When they agree, the open must not announce a change.
void tst_WorkspacePipeline::projectIdAlignment()
{
    QFETCH(bool, differs);
    const QUuid fileId = QUuid::createUuid();
    ProjectFolder folder(configText(idMember(fileId)));
    Project *record = controller().fetchOrCreateProject(folder.url());
    // The record starts with an id of its own; giving it the file's id makes the row in which
    // nothing has to be aligned.
    if (!differs)
        record->setProjectId(fileId);
    controller().modelContext().save();
    const QUuid before = record->projectId();

    Console::Capture console;
    // Opens with this very record instead of going through the fixture, because the record's id is
    // what the test set up and looks at afterwards.
    test::waitFor(controller().openProject(folder.url(), record));

    const QString line = QStringLiteral("🔄 Updated Project ID to match vederuv-avozir.json: ") + uuidText(fileId);
    QCOMPARE(console.contains(line), differs);
    QCOMPARE(record->projectId(), fileId);
    // Guards the test itself: in the row that expects a change, the ids must have been different
    // to begin with, or the checks above would prove nothing.
    QVERIFY(!differs || before != fileId);
    // The stored record, read afresh, carries the file's id (once the
    // open's save of it is in).
    m_fixture.saveNow();
    // A second context on the same container reads what was stored. The controller's own context
    // could hand back the object in memory, whose id was already checked.
    ModelContext fresh(*m_fixture.container);
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == urlString(folder.url());
    const QList<Project *> stored = fresh.fetch<Project>(descriptor);
    // Exactly one record: aligning the id must change the existing record, not add another for the
    // same folder.
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first()->projectId(), fileId);
    QCOMPARE(stored.first()->title(), QFileInfo(folder.path()).fileName());
}

// Covers what a build command can be: absent, empty, blank, unknown, or usable. Only the last kind
// yields a compiler, and only blank and unknown commands are worth a message.
void tst_WorkspacePipeline::compilers_data()
{
    QTest::addColumn<QString>("command"); // null: no buildCommand member
    QTest::addColumn<bool>("built");
    QTest::addColumn<QString>("line"); // empty: no validation line
    // QString() is null while QStringLiteral("") is empty but not null. compilers() relies on that
    // difference: null leaves the member out of the JSON, and the empty text writes it with no
    // content.
    QTest::newRow("absent: none, silent") << QString() << true << QString();
    QTest::newRow("empty: none, silent") << QStringLiteral("") << true << QString();
    QTest::newRow("blanks: the validation line")
        << QStringLiteral("   ") << true
        << QStringLiteral("⚠️ Custom compiler validation failed for App: Build command is empty.");
    QTest::newRow("unknown program: the validation line")
        << QStringLiteral("no-such-tool-here --all") << true
        << QStringLiteral("⚠️ Custom compiler validation failed for App: Command executable 'no-such-tool-here' not found in PATH.");
    QTest::newRow("real command") << QStringLiteral("pwd > where.txt") << true << QString();
    // A project whose index cannot be built must still offer its compiler, so the compilers may
    // not depend on the build's outcome.
    QTest::newRow("real command after a failed build") << QStringLiteral("pwd > where.txt") << false << QString();
    // Found in the folder the build runs in, wherever the application was started.
    QTest::newRow("the entry's own script") << QStringLiteral("./build.sh --all") << true << QString();
}

void tst_WorkspacePipeline::compilers()
{
    QFETCH(QString, command);
    QFETCH(bool, built);
    QFETCH(QString, line);
    const std::optional<QString> buildCommand = command.isNull() ? std::nullopt : std::optional<QString>(command);
    // The entry's root is "Sources" and not ".", so that running in the project folder by mistake
    // would be noticed.
    ProjectFolder folder(configText({}, QLatin1Char('[') + entry("App", "Sources", buildCommand) + QLatin1Char(']')));
    folder.repo.writeFile(QStringLiteral("Sources/main.txt"), "satellite orbit\n");
    folder.repo.writeFile(QStringLiteral("Sources/build.sh"), "#!/bin/sh\npwd > where.txt\n");
    // The command names the script directly, as ./build.sh, so the shell needs execute permission
    // on the file; readable contents are not enough.
    QFile::setPermissions(folder.repo.filePath(QStringLiteral("Sources/build.sh")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set before the open, since the index build that has to fail runs as part of it.
    m_fixture.failEmbeddings(!built);

    Console::Capture console;
    m_fixture.open(folder.url());
    QCOMPARE(bool(controller().vectorIndex()), built);

    const QStringList validation = linesStartingWith(console, QStringLiteral("⚠️ Custom compiler validation failed"));
    // Compares the whole list, so a silent row fails on any validation line and the others fail if
    // theirs is printed twice.
    QCOMPARE(validation, line.isEmpty() ? QStringList() : QStringList{line});
    // A command that cannot be used is on the index card too, in the same words.
    QCOMPARE(controller().indexNotes(), validation);
    // Tells from the row's command whether it can be run. A null, empty, blank or unknown command
    // matches neither prefix, must give no compiler, and ends the test here.
    const bool real = command.startsWith(QLatin1String("pwd")) || command.startsWith(QLatin1String("./"));
    QCOMPARE(controller().projectCompilers().size(), real ? 1 : 0);
    if (!real)
        return;

    // It runs in the project root joined with the entry's root.
    const ProjectCompiler compiler = controller().projectCompilers().first();
    QCOMPARE(compiler.rootURL, folder.path() + QStringLiteral("/Sources"));
    QCOMPARE(compiler.compiler->description(), QStringLiteral("ShellCompiler(buildCommand: \"%1\")").arg(command));
    bool done = false;
    // Starts with an entry so that a list nobody filled cannot pass for a build without errors.
    QStringList errors{QStringLiteral("not run")};
    compiler.compiler->compile(compiler.rootURL, [&](const QString &, const QStringList &errorLines) {
        errors = errorLines;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, patience);
    QVERIFY(errors.isEmpty());
    const QString ranIn = QString::fromUtf8(folder.repo.readFile(QStringLiteral("Sources/where.txt"))).trimmed();
    // Both sides are made canonical because pwd may print a path with symbolic links resolved
    // while the fixture's path still contains one. Compared as plain text, the same folder could
    // look like two.
    QCOMPARE(QFileInfo(ranIn).canonicalFilePath(), QFileInfo(folder.path() + QStringLiteral("/Sources")).canonicalFilePath());
}

void tst_WorkspacePipeline::savedConfigurationChecksItsBuildCommands_data()
{
    // The first command is usable but its build fails, so it must be accepted as a compiler and
    // prove itself only when run. The second cannot be started and must be turned down on saving.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("note"); // empty: the command is usable
    QTest::newRow("a build that fails") << QStringLiteral("echo 'error: not built'; exit 1") << QString();
    QTest::newRow("an unknown program: on the card")
        << QStringLiteral("no-such-tool-here --all")
        << QStringLiteral("⚠️ Custom compiler validation failed for App: Command executable 'no-such-tool-here' not found in PATH.");
}

// Follows a configuration edited while its project is open: saving it must check the build
// commands again without a new open, and a ticket started later must use the compiler found then.
void tst_WorkspacePipeline::savedConfigurationChecksItsBuildCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, note);
    // Starts without any build command, so a compiler that appears below can only have come from
    // the edit.
    ProjectFolder folder(configText({}, QLatin1Char('[') + entry("App", ".", std::nullopt) + QLatin1Char(']')));
    m_fixture.open(folder.url());
    QVERIFY(controller().projectCompilers().isEmpty());

    // The user adds the command in the editor; the autosave writes it.
    const QUrl config = folder.file(QStringLiteral("vederuv-avozir.json"));
    controller().setSelection(config);
    QTRY_COMPARE(controller().codeDocument().fileURL, std::optional<QUrl>(config));
    // Made after the project is open and its file loaded, and before the edit, so the signal
    // waited for is the one the save causes.
    QSignalSpy checked(&controller(), &WorkspaceController::projectCompilersChanged);
    controller().setDocumentText(QString::fromUtf8(configText({}, QLatin1Char('[') + entry("App", ".", command) + QLatin1Char(']'))));
    QVERIFY(checked.wait(patience));
    QCOMPARE(controller().indexNotes(), note.isEmpty() ? QStringList() : QStringList{note});
    // A command with a note gives no compiler, and one without a note gives exactly one. The rest
    // of the test needs that compiler, so the noted row stops after this.
    QCOMPARE(controller().projectCompilers().size(), note.isEmpty() ? 1 : 0);
    if (!note.isEmpty())
        return;

    // A ticket of the open project now runs that build, and fails it.
    for (int attempt = 0; attempt < 3; ++attempt)
        m_fixture.backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
            llmContentReply(QStringLiteral(R"({"alpha.txt":"pears\n","summary":"Changed the fruit"})")));
    const QUrl alpha = folder.file(QStringLiteral("alpha.txt"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Created with the test object as its parent, so the ticket lives longer than the engine
    // below, which works on it until the end of the test.
    auto *ticket = new AgileTicket({.title = QStringLiteral("Change the fruit"),
                                    .summary = QStringLiteral("Pears"),
                                    .creator = QStringLiteral("tester"),
                                    .status = TicketStatus::workQueue,
                                    .mainFile = alpha,
                                    .createdAt = now,
                                    .updatedAt = now,
                                    .associatedFiles = {alpha}},
                                   this);
    ChatViewModel engine;
    // The context is taken only now, after the save, so the ticket starts with what the workspace
    // holds once the edited configuration has been checked.
    engine.enqueueTicket(ticket, controller().chatContext());
    QTRY_COMPARE_WITH_TIMEOUT(engine.failedTicketID(), std::optional<QUuid>(ticket->id()), patience);
    QVERIFY(!engine.completedTicketID());
    // The build's own output has to reach the user, so the failure message must contain what the
    // command echoed before it exited with 1.
    QVERIFY2(engine.failedTicketMessage().value_or(QString()).contains(QStringLiteral("error: not built")),
        qPrintable(engine.failedTicketMessage().value_or(QString())));
    // One request for each of the three queued replies: an edit whose build fails is asked for
    // again, and after the third the ticket is given up.
    QCOMPARE(m_fixture.backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream")).size(), 3);
    // The queued replies all set the file to other text. A failed ticket must leave none of its
    // edits behind, and the wait allows for the file being put back after the failure is reported.
    QTRY_COMPARE(folder.repo.readFile(QStringLiteral("alpha.txt")), QByteArray("apples oranges bananas fruit orchard harvest\n"));
}

// A configuration is often unreadable while someone is typing in it. The compilers of the last
// readable one must survive such a save.
void tst_WorkspacePipeline::savedConfigurationThatNoLongerDecodesKeepsTheCompilers()
{
    ProjectFolder folder(configText({}, QLatin1Char('[') + entry("App", ".", QStringLiteral("true")) + QLatin1Char(']')));
    m_fixture.open(folder.url());
    QCOMPARE(controller().projectCompilers().size(), 1);

    const QUrl config = folder.file(QStringLiteral("vederuv-avozir.json"));
    controller().setSelection(config);
    QTRY_COMPARE(controller().codeDocument().fileURL, std::optional<QUrl>(config));
    // Starts after the open, so the "Loaded" line of the readable configuration does not count
    // against the check below.
    Console::Capture console;
    // Cut off inside an entry, as an autosave between two keystrokes might leave it.
    controller().setDocumentText(QStringLiteral("{\"combined\": false, \"projects\": [{\"name\""));
    QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(console, QStringLiteral("⚠️ Failed to load or decode ")).isEmpty(), patience);
    // The wait above is over at the first such line; this check then catches a save that reports
    // the same failure more than once.
    QCOMPARE(linesStartingWith(console, QStringLiteral("⚠️ Failed to load or decode ")).size(), 1);
    QVERIFY(linesStartingWith(console, QStringLiteral("✅ Loaded")).isEmpty());
    // The text was written although it does not decode: saving the document and reading it as a
    // configuration are separate steps.
    QVERIFY(!controller().isDirty());
    QCOMPARE(controller().projectCompilers().size(), 1);
    QVERIFY(controller().indexNotes().isEmpty());
}

void tst_WorkspacePipeline::failedBuildIsPublished()
{
    ProjectFolder folder(configText());
    m_fixture.failEmbeddings(true);
    // Attached before the open so that it hears each change of the failure, from the reset at the
    // start to the end of the build.
    QSignalSpy failures(&controller(), &WorkspaceController::indexingFailureChanged);
    Console::Capture console;
    m_fixture.open(folder.url());

    QVERIFY(!controller().vectorIndex());
    const QStringList lines = linesStartingWith(console, QStringLiteral("⚠️ Failed to build semantic index: "));
    QCOMPARE(lines.size(), 1);
    QVERIFY(controller().indexingFailure());
    // The card and the console must use the same words: the console line is the fixed prefix
    // followed by the published text.
    QCOMPARE(QStringLiteral("⚠️ Failed to build semantic index: ") + *controller().indexingFailure(), lines.first());
    // One signal in all. There was no failure to clear when this open began, so clearing it must
    // stay silent, or this count would be 2.
    QCOMPARE(failures.size(), 1);

    // The next open starts over: no failure until its own build fails.
    m_fixture.failEmbeddings(false);
    m_fixture.open(folder.url());
    QVERIFY(controller().vectorIndex());
    QVERIFY(!controller().indexingFailure());
}

void tst_WorkspacePipeline::skippedPiecesAreOnTheCard_data()
{
    QTest::addColumn<QByteArray>("fault"); // in a file after the first: the probe passes
    QTest::addColumn<int>("skipped");
    // The row without a fault shows that a complete build stays quiet; the others break the reply
    // for one piece, each in a different way.
    QTest::newRow("none") << QByteArray() << 0;
    QTest::newRow("a piece refused with 500") << QByteArray(embeddingFault::serverError) << 1;
    QTest::newRow("a piece of the wrong length") << QByteArray(embeddingFault::wrongDimension) << 1;
    QTest::newRow("a piece without data") << QByteArray(embeddingFault::emptyData) << 1;
}

// The build left pieces out and said so only on the console: searches that
// miss a file had no explanation where the user looks.
void tst_WorkspacePipeline::skippedPiecesAreOnTheCard()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, skipped);
    ProjectFolder folder(configText());
    // The fault is plain text inside the file, so it reaches the backend as part of the piece to
    // embed and spoils that piece alone. An empty fault makes this an ordinary file.
    folder.repo.writeFile(QStringLiteral("zeta.txt"), "violins cellos symphony " + fault + '\n');
    QSignalSpy notes(&controller(), &WorkspaceController::indexNotesChanged);
    Console::Capture console;
    m_fixture.open(folder.url());
    QVERIFY(controller().vectorIndex());

    const QStringList built = linesStartingWith(console, QStringLiteral("✅ Index built"));
    QCOMPARE(built.size(), 1);
    if (skipped == 0) {
        QVERIFY2(!built.first().contains(QLatin1String("skipped")), qPrintable(built.first()));
        QCOMPARE(controller().indexNotes(), QStringList());
        // Not even a change signal: a list of notes that was empty and stays empty must not be
        // announced.
        QCOMPARE(notes.size(), 0);
        return;
    }
    // For one skipped piece the line ends in ", 1 piece(s) skipped". The card's note uses the same
    // count in a sentence of its own.
    QVERIFY2(built.first().endsWith(QStringLiteral(", %1 piece(s) skipped").arg(skipped)), qPrintable(built.first()));
    QCOMPARE(controller().indexNotes(), QStringList{QStringLiteral("⚠️ Index built — %1 piece(s) skipped").arg(skipped)});
    QCOMPARE(notes.size(), 1);

    // The next project's build skips nothing: its card has no such note.
    ProjectFolder next(configText());
    m_fixture.open(next.url());
    QVERIFY(controller().vectorIndex());
    QCOMPARE(controller().indexNotes(), QStringList());
}

// Starts a second open while the first is still building. The later one must own the workspace at
// the end, the overtaken one may still finish its own cache, and an unsaved edit from before both
// must reach its file.
void tst_WorkspacePipeline::twoOpensBackToBackTheSecondWins()
{
    ProjectFolder open(configText({}, QLatin1Char('[') + entry("Open", ".", QStringLiteral("true")) + QLatin1Char(']')));
    m_fixture.open(open.url());
    controller().setSelection(open.file(QStringLiteral("beta.txt")));
    QTRY_VERIFY(controller().codeDocument().fileURL.has_value());
    controller().setDocumentText(QStringLiteral("typed, not yet saved\n"));

    const QUuid slowId = QUuid::createUuid();
    const QUuid fastId = QUuid::createUuid();
    ProjectFolder slow(configText(idMember(slowId),
        QLatin1Char('[') + entry("Slow", ".", QStringLiteral("true")) + QLatin1Char(']')));
    // The marker makes the backend slow for this file's piece, which keeps the first build running
    // long enough for the second open to overtake it.
    slow.repo.writeFile(QStringLiteral("gamma.txt"), QByteArray("violins cellos ") + embeddingFault::slow + '\n');
    ProjectFolder fast(configText(idMember(fastId),
        QLatin1Char('[') + entry("Fast", "Sources", QStringLiteral("true")) + QLatin1Char(']')));
    fast.repo.writeFile(QStringLiteral("Sources/delta.txt"), "lanterns candles wicks\n");

    QSignalSpy ended(&controller(), &WorkspaceController::projectOpenEnded);
    // Forgets the requests of the project opened above, so a count over 0 below means that the
    // slow project's build has really begun.
    m_fixture.backend.clearRequests();
    Project *slowRecord = controller().fetchOrCreateProject(slow.url());
    Project *fastRecord = controller().fetchOrCreateProject(fast.url());
    // Detached, because waiting for this open would let it finish before the second one starts,
    // and nothing would overlap.
    startDetached(controller().openProject(slow.url(), slowRecord));
    // The second open starts while the first waits for its slow file.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.embeddingRequests() > 0, patience);
    startDetached(controller().openProject(fast.url(), fastRecord));
    // The overtaken open must report its end too. Checking after both also gives a late result of
    // the slow build its chance to do damage.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, patience);

    QCOMPARE(controller().projectRootURL(), std::optional<QUrl>(fast.url()));
    QCOMPARE(controller().rootItem()->url(), fast.url());
    QCOMPARE(controller().masterConfig()->id, std::optional<QUuid>(fastId));
    QCOMPARE(controller().gitStore()->rootURL(), fast.url());
    QCOMPARE(controller().projectCompilers().size(), 1);
    // The entry's root differs between the two projects, so this tells the fast project's compiler
    // from the slow one's, which a count of 1 could not.
    QCOMPARE(controller().projectCompilers().first().rootURL, fast.path() + QStringLiteral("/Sources"));
    // mapFiles sorts by URL and a capital S comes before the lower-case letters, so
    // Sources/delta.txt is first. The exact list also shows that the slow project's gamma.txt did
    // not get in.
    QCOMPARE(mapFiles(controller().vectorMap()),
        (QList<QUrl>{fast.file(QStringLiteral("Sources/delta.txt")), fast.file(QStringLiteral("alpha.txt")),
            fast.file(QStringLiteral("beta.txt")), fast.file(QStringLiteral("vederuv-avozir.json"))}));
    // Chat searches through its own copy of the map, which must have been replaced along with the
    // controller's.
    QCOMPARE(mapFiles(controller().chatContext().fileMap), mapFiles(controller().vectorMap()));
    // The slow build's cache is its own project's, written after all.
    QTRY_VERIFY_WITH_TIMEOUT(WorkspaceFixture::cacheExists(slowId), patience);
    QVERIFY(WorkspaceFixture::cacheExists(fastId));

    // The dirty document was saved to its own file, then emptied.
    QTRY_COMPARE(open.repo.readFile(QStringLiteral("beta.txt")), QByteArray("typed, not yet saved\n"));
    QCOMPARE(controller().codeDocument().text, QString());
    QVERIFY(!controller().codeDocument().fileURL);
    // No autosave writes the emptied document over the file it showed.
    saveAsAPendingAutosaveWould(controller(), open.file(QStringLiteral("beta.txt")));
    QCOMPARE(open.repo.readFile(QStringLiteral("beta.txt")), QByteArray("typed, not yet saved\n"));
}

void tst_WorkspacePipeline::recordsOnlyTheFilesTheIndexTakes()
{
    ProjectFolder folder(configText());
    // Covers a file and a folder left out by the project's own rules. node_modules and the picture
    // below are not named here, so they must be left out without help from this file.
    folder.repo.writeFile(QStringLiteral(".gitignore"), "secrets.txt\nout/\n");
    folder.repo.writeFile(QStringLiteral("secrets.txt"), "password hunter2\n");
    folder.repo.writeFile(QStringLiteral("out/bundle.txt"), "generated output\n");
    folder.repo.writeFile(QStringLiteral("node_modules/left-pad/index.txt"), "dependency\n");
    folder.repo.writeFile(QStringLiteral("logo.png"), "not really a picture\n");
    m_fixture.open(folder.url());

    const QString projectUrl = urlString(folder.url());
    // Opens a new context on each call, so that each poll sees the records stored by then. The
    // names are sorted because the fetch states no order.
    auto recorded = [&] {
        ModelContext context(*m_fixture.container);
        FetchDescriptor descriptor;
        // The path goes through the file's parent relation, so only the files that belong to this
        // project's record are returned.
        descriptor.predicate = Predicate::field(QStringLiteral("parent.urlString")) == projectUrl;
        QStringList names;
        for (const ProjectFile *file : context.fetch<ProjectFile>(descriptor))
            names.append(file->fileName());
        names.sort();
        return names;
    };
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"alpha.txt", "beta.txt", "vederuv-avozir.json"}), patience);
    // The summariser asked for those files only.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary")).size(),
        qsizetype(3), patience);
    // Looks at every request, not just the summaries, so text of an ignored file may not have left
    // through the embedding calls either.
    for (const RecordedRequest &request : m_fixture.backend.requests()) {
        QVERIFY2(!request.body.contains("hunter2"), qPrintable(request.path));
        QVERIFY2(!request.body.contains("generated output"), qPrintable(request.path));
    }
    // Both counters end at 3, for alpha.txt, beta.txt and the configuration; the excluded files
    // must not have been counted as work to do.
    QTRY_COMPARE(controller().summariesDone(), 3);
    QCOMPARE(controller().summariesToDo(), 3);
}

void tst_WorkspacePipeline::dropAndImporter_data()
{
    QTest::addColumn<QString>("how");      // "urls", "text", "bytes", "pick", "pick error"
    QTest::addColumn<QStringList>("items"); // relative to the folder fixture: "A/", "B/", "A/alpha.txt"
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("opened");   // "" nothing, else "A" or "B"
    QTest::newRow("a dropped folder") << "urls" << QStringList{"A/"} << true << "A";
    // B is listed before A, so the expected B shows that the order of the drop decides and not the
    // order of names.
    QTest::newRow("several dropped folders: the first") << "urls" << QStringList{"B/", "A/"} << true << "B";
    // "Taken" and "opened" are separate outcomes: the drop is accepted, yet no project may be
    // opened for it.
    QTest::newRow("a dropped file: taken, opens nothing") << "urls" << QStringList{"A/alpha.txt"} << true << "";
    QTest::newRow("a web URL: refused") << "urls" << QStringList{"https://example.com/"} << false << "";
    QTest::newRow("text holding a folder URL") << "text" << QStringList{"A/"} << true << "A";
    QTest::newRow("text that is no URL") << "text" << QStringList{"just words"} << false << "";
    QTest::newRow("bytes that are no UTF-8") << "bytes" << QStringList{} << false << "";
    QTest::newRow("nothing dropped") << "none" << QStringList{} << false << "";
    QTest::newRow("importer: the first folder") << "pick" << QStringList{"B/", "A/"} << true << "B";
    // folderPicked gives the test no answer to check, so for the importer rows taken is true just
    // to match the starting value of result.
    QTest::newRow("importer: nothing chosen") << "pick" << QStringList{} << true << "";
    QTest::newRow("importer fails") << "pick error" << QStringList{} << true << "";
}

void tst_WorkspacePipeline::dropAndImporter()
{
    QFETCH(QString, how);
    QFETCH(QStringList, items);
    QFETCH(bool, taken);
    QFETCH(QString, opened);

    ProjectFolder a(configText());
    ProjectFolder b(configText());
    // Turns a table item into a URL: "A/" is the folder a itself, "A/alpha.txt" loses its first
    // two characters and becomes the file alpha.txt in a, and anything else is parsed as it
    // stands.
    auto resolve = [&](const QString &item) -> QUrl {
        if (item.startsWith(QLatin1String("A/")))
            return item == QLatin1String("A/") ? a.url() : a.file(item.mid(2));
        if (item.startsWith(QLatin1String("B/")))
            return item == QLatin1String("B/") ? b.url() : b.file(item.mid(2));
        return QUrl(item);
    };
    QList<QUrl> urls;
    for (const QString &item : items)
        urls.append(resolve(item));

    Console::Capture console;
    QSignalSpy ended(&controller(), &WorkspaceController::projectOpenEnded);
    bool result = true;
    QMimeData mime;
    if (how == QLatin1String("urls")) {
        // Dropped URLs come without the folder's trailing "/".
        QList<QUrl> dropped;
        for (const QUrl &url : urls)
            dropped.append(url.adjusted(QUrl::StripTrailingSlash));
        mime.setUrls(dropped);
        result = controller().handleDrop(&mime);
    } else if (how == QLatin1String("text")) {
        // A folder item is dropped as its file URL in text form. Words that give no local URL are
        // dropped unchanged, so the controller sees what was typed and not a URL made from it.
        mime.setText(urls.first().isLocalFile() ? urls.first().toString() : items.first());
        result = controller().handleDrop(&mime);
    } else if (how == QLatin1String("bytes")) {
        mime.setData(QStringLiteral("text/plain"), QByteArray("file:///tmp/\xff\xfe", 14));
        result = controller().handleDrop(&mime);
    } else if (how == QLatin1String("none")) {
        // The data object carries no format at all, so the controller has neither URLs nor text to
        // look at.
        result = controller().handleDrop(&mime);
    } else if (how == QLatin1String("pick")) {
        controller().folderPicked(urls);
    } else {
        controller().folderPicked(std::make_exception_ptr(FileSystemError::cannotList(QStringLiteral("/nowhere"))));
    }
    QCOMPARE(result, taken);

    if (how == QLatin1String("pick error")) {
        // Compares the complete console, so a failed pick must print this one line and start
        // nothing. The message names only the last part of the path "/nowhere".
        QCOMPARE(console.lines(),
            QStringList{QStringLiteral("Folder pick failed: The folder \u201cnowhere\u201d couldn\u2019t be opened.")});
        return;
    }
    if (opened.isEmpty()) {
        // The drop's open, had it been queued, runs with the posted events.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!controller().projectRootURL());
        QVERIFY(!controller().currentProject());
        // A folder opened now ends after any open started before it: only its end is heard.
        ProjectFolder marker(configText());
        controller().openFolder(marker.url());
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), patience);
        // An open started by the row itself would have added an end of its own, and the count
        // would be 2.
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().first().toUrl(), marker.url());
        return;
    }
    const QUrl expected = opened == QLatin1String("A") ? a.url() : b.url();
    // Two folders may have been handed over, but only the first may be opened, so a single end is
    // expected.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, patience);
    QCOMPARE(controller().projectRootURL(), std::optional<QUrl>(expected));
    QVERIFY(controller().currentProject());
    // The record's folder text is the one the initialise sheet records: with its "/".
    QCOMPARE(controller().currentProject()->urlString(), urlString(expected));
    QVERIFY(controller().currentProject()->urlString().endsWith(QLatin1Char('/')));
    // Only the importer prints the record it opens. The order of the lines is fixed, and the size
    // is checked first because at() must not go past the end.
    if (how == QLatin1String("pick")) {
        // Five lines, one value each, before the pipeline's own.
        const QStringList lines = console.lines();
        QVERIFY(lines.size() >= 5);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("PersistentIdentifier(Project")));
        QCOMPARE(lines.at(1), uuidText(controller().currentProject()->projectId()));
        QCOMPARE(lines.at(2), urlString(expected));
        QCOMPARE(lines.at(3), QStringLiteral("true"));
        QCOMPARE(lines.at(4), QStringLiteral("0"));
    }
}

void tst_WorkspacePipeline::progressCardFollowsARealBuild()
{
    // Has no id, so nothing is cached. The second open below must therefore build again, and can
    // run into the failing embeddings.
    ProjectFolder folder(configText());
    for (int i = 0; i < 3; ++i)
        folder.repo.writeFile(QStringLiteral("slow%1.txt").arg(i), QByteArray("lanterns ") + embeddingFault::slow + '\n');
    // The card as the window shows it: fed by the controller's progress.
    SemanticIndexLoadingView card(0, 0, QString());
    card.setFixedWidth(500);
    // One function serves both signals and reads the controller afresh, so the card shows the
    // controller's present state whichever signal came first.
    auto feed = [&] {
        card.setProgress(controller().indexingProcessed(), controller().indexingTotal(),
            controller().indexingCurrentFile());
        card.setFailure(controller().indexingFailure());
    };
    // The card is given as the receiver, so the connection ends when the card is destroyed and the
    // controller cannot feed one that is gone.
    connect(&controller(), &WorkspaceController::indexingProgressChanged, &card, feed);
    connect(&controller(), &WorkspaceController::indexingFailureChanged, &card, feed);
    card.show();

    QSignalSpy ended(&controller(), &WorkspaceController::projectOpenEnded);
    startDetached(controller().openProject(folder.url(), controller().fetchOrCreateProject(folder.url())));
    // Waits for progress well inside the build, 2 of 6 files, while the slow files leave time to
    // look at the card before the open ends.
    QTRY_VERIFY_WITH_TIMEOUT(card.processed() >= 2, patience);
    QCOMPARE(card.total(), 6); // two plain files, three slow ones, the configuration
    QVERIFY(card.isSpinning());
    QVERIFY(card.findChild<QWidget *>(QStringLiteral("semanticIndexProgress"))->isVisible());
    maybeSaveScreenshot(&card, QStringLiteral("workspace-index-card-midway.png"));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, patience);
    // After a build the fields keep the last values reported.
    QCOMPARE(controller().indexingProcessed(), 5);
    QCOMPARE(controller().indexingTotal(), 6);

    m_fixture.failEmbeddings(true);
    m_fixture.open(folder.url());
    // A failure takes the card out of its working state: spinner and progress are hidden, and the
    // subtitle carries the failure text itself.
    QVERIFY(card.failure());
    QVERIFY(!card.isSpinning());
    QVERIFY(!card.findChild<QWidget *>(QStringLiteral("semanticIndexSpinner"))->isVisible());
    QVERIFY(!card.findChild<QWidget *>(QStringLiteral("semanticIndexProgress"))->isVisible());
    QCOMPARE(card.findChild<QLabel *>(QStringLiteral("semanticIndexSubtitle"))->text(), *controller().indexingFailure());
    maybeSaveScreenshot(&card, QStringLiteral("workspace-index-card-failed.png"));
}

// Listeners of projectRootURLChanged may read any other field at once, so the old project's state
// has to be gone and the new project set before that signal. Tickets still running for the old
// project must keep recording under it.
void tst_WorkspacePipeline::projectSwitchPublishesTheNewRootLast()
{
    ProjectFolder left(configText());
    QSignalSpy ended(&controller(), &WorkspaceController::projectOpenEnded);
    controller().openFolder(left.url());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, patience);
    Project *leftProject = controller().currentProject();
    QVERIFY(leftProject);
    // These checks and the wait below make sure the fields hold something first. Otherwise finding
    // them empty at the announcement would prove nothing.
    QVERIFY(controller().vectorIndex());
    QVERIFY(controller().masterConfig());
    QVERIFY(controller().indexingTotal() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(controller().summariesToDo() > 0, patience);
    // The context a ticket of this project started with.
    const ChatViewModelContext ticketContext = controller().chatContext();

    // What the workspace holds when the next root is announced.
    bool indexAtAnnouncement = true;
    // The starting values are the opposite of what is expected, so the test also fails if the
    // signal is never sent.
    bool gitStoreAtAnnouncement = true;
    Project *projectAtAnnouncement = nullptr;
    QStringList leftAtAnnouncement;
    // The slot runs inside the signal, so it records the state at that very moment; looked at
    // after the open, the fields would already be filled by the next project. It is connected
    // after the first open and so does not hear that one.
    connect(&controller(), &WorkspaceController::projectRootURLChanged, this, [&] {
        indexAtAnnouncement = bool(controller().vectorIndex());
        gitStoreAtAnnouncement = controller().gitStore() != nullptr;
        projectAtAnnouncement = controller().currentProject();
        const WorkspaceController &w = controller();
        const std::pair<const char *, bool> held[] = {{"configuration", bool(w.masterConfig())},
            {"map", !w.vectorMap().isEmpty()}, {"build progress", w.indexingTotal() > 0 || w.indexingProcessed() > 0},
            {"summary progress", w.summariesToDo() > 0 || w.summariesDone() > 0},
            {"index notes", !w.indexNotes().isEmpty()}};
        for (const auto &[what, still] : held) {
            if (still)
                leftAtAnnouncement.append(QString::fromLatin1(what));
        }
    });
    ProjectFolder next(configText());
    controller().openFolder(next.url());
    // Until the next root is published the open project is the one before:
    // a ticket of it that finishes now records its files under it.
    QCOMPARE(controller().currentProject(), leftProject);
    left.repo.writeFile(QStringLiteral("early.txt"), "written by the ticket\n");
    const QUrl early = left.file(QStringLiteral("early.txt"));
    // Called straight after openFolder, before the test returns to the event loop, so the old
    // project is still current while the next open is on its way.
    ticketContext.onExternalFilesUpdated({early});
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, patience);
    QVERIFY(!indexAtAnnouncement);
    QVERIFY(!gitStoreAtAnnouncement);
    // Joining the names makes a failed comparison say which fields were left over.
    QCOMPARE(leftAtAnnouncement.join(QStringLiteral(", ")), QString());
    QVERIFY(controller().currentProject());
    QCOMPARE(controller().currentProject()->urlString(), urlString(next.url()));
    // The current project had already changed when the root was announced, so a listener never
    // sees the new root with the old record.
    QCOMPARE(projectAtAnnouncement, controller().currentProject());
    // Makes sure a record was found before the next line asks for its parent.
    QVERIFY(controller().fetchProjectFile(early));
    QCOMPARE(controller().fetchProjectFile(early)->parent(), leftProject);

    // Once the next project is open, the old ticket's files still go to its own project.
    left.repo.writeFile(QStringLiteral("late.txt"), "written later\n");
    const QUrl late = left.file(QStringLiteral("late.txt"));
    // The context was copied while the old project was open. Its callback must hold on to that
    // project and not ask the controller for the current one, which is now the next.
    ticketContext.onExternalFilesUpdated({late});
    // Looked up without waiting, so the callback has to record the file before it returns.
    QVERIFY(controller().fetchProjectFile(late));
    QCOMPARE(controller().fetchProjectFile(late)->parent(), leftProject);
    // Recording a file for the old project must not bring its root back into the window.
    QCOMPARE(controller().projectRootURL(), std::optional<QUrl>(next.url()));
}

// A class with Q_OBJECT defined in a source file needs its generated moc code included in that
// same file, after the class, which is why the include below comes last.
DOVERAZ_TEST_MAIN(tst_WorkspacePipeline)
#include "tst_WorkspacePipeline.moc"
