#include "Doveraz/Index/ProjectFileSummarizer.h"
#include "Doveraz/Index/IndexCache.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Workspace/WorkspaceFixture.h"
#include "support/TestMain.h"
#include "support/StoreWriteLock.h"
#include "support/TestFiles.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThreadPool>
#include <QSignalSpy>

#include <atomic>

using namespace doveraz;
using namespace doveraz::test;

namespace {

constexpr int patience = 20000; // ms under parallel load

const QString savedLine = QStringLiteral("✅ Saved semantic index cache for project ");

int count(const Console::Capture &console, const QString &start)
{
    int found = 0;
    for (const QString &line : console.lines())
        found += line.startsWith(start) ? 1 : 0;
    return found;
}

QMultiMap<QUrl, qint64> keysByFile(const SemanticIndex::FileMap &map)
{
    QMultiMap<QUrl, qint64> keys;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        keys.insert(it.value(), it.key());
    return keys;
}

QVariantMap notice(const QVariant &url, const QVariant &summary)
{
    QVariantMap userInfo;
    if (url.isValid())
        userInfo.insert(QStringLiteral("url"), url);
    if (summary.isValid())
        userInfo.insert(QStringLiteral("summary"), summary);
    return userInfo;
}

} // namespace

class tst_WorkspaceUpkeep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_fixture.start(); }
    void init();
    void cleanup();

    void chatChangedFiles_data();
    void chatChangedFiles();
    void createdFilesJoinTheIndex();
    void withoutAnIndexTheTreeIsBuilt_data();
    void withoutAnIndexTheTreeIsBuilt();
    void confirmedReindexUsesTheStoredSummary();
    void reindexOfALinkOutOfTheProjectSendsNothing();
    void summaryNotices_data();
    void summaryNotices();
    void summaryWindowGroupsNotices();
    void stoppedWorkResumesOnceTheServiceIsBack_data();
    void stoppedWorkResumesOnceTheServiceIsBack();
    void overlappingSlowPathsKeepBothFiles();
    void queuedCacheWritesKeepOnePerProject();
    void aFailedCacheWriteSaysWhyAndIsTriedAgain();
    void closingDoesNotWaitForASaveHeldByABusyStore();
    void aPathWhoseIndexWasReplacedStoresNothing();
    void externalFilesUpdated();
    void documentSaveAndReload();

private:
    WorkspaceController &controller() { return *m_fixture.controller; }
    QUrl write(const QString &relative, const QByteArray &bytes)
    {
        m_folder->repo.writeFile(relative, bytes);
        return m_folder->file(relative);
    }
    // The cache writes asked for so far have all been made.
    void waitForCacheWrites(Console::Capture &console, int expected)
    {
        QTRY_COMPARE_WITH_TIMEOUT(count(console, savedLine), expected, patience);
        waitUntilCacheWritersRest();
        QCOMPARE(count(console, savedLine), expected);
    }
    // No cache write runs or waits: the writers' one thread is idle, and stays
    // so once the pipeline had its turn to start a write it held back.
    static void waitUntilCacheWritersRest()
    {
        QThreadPool &writers = IndexCache::cacheWriters();
        do {
            QVERIFY(writers.waitForDone(patience));
            QCoreApplication::processEvents();
        } while (!writers.waitForDone(0));
    }

    // Opens the project folder; with an index, waits for its cache write, then
    // starts the console afresh.
    void openProject(bool withIndex = true)
    {
        m_fixture.open(m_folder->url());
        QCOMPARE(bool(controller().vectorIndex()), withIndex);
        if (withIndex)
            QTRY_COMPARE_WITH_TIMEOUT(count(*m_console, savedLine), 1, patience);
        m_console->clear();
    }

    WorkspaceFixture m_fixture;
    std::unique_ptr<Console::Capture> m_console;
    QUuid m_id;
    std::unique_ptr<ProjectFolder> m_folder;
};

void tst_WorkspaceUpkeep::init()
{
    m_fixture.reset();
    m_console = std::make_unique<Console::Capture>();
    m_id = QUuid::createUuid();
    m_folder = std::make_unique<ProjectFolder>(configText(idMember(m_id)));
}

void tst_WorkspaceUpkeep::cleanup()
{
    m_fixture.finish();
    m_folder.reset();
    m_console.reset();
}

void tst_WorkspaceUpkeep::chatChangedFiles_data()
{
    QTest::addColumn<QStringList>("files");       // "=name": written with this content marker first
    QTest::addColumn<QStringList>("inMap");       // new files expected in the map afterwards
    QTest::addColumn<int>("requests");            // embedding requests
    QTest::addColumn<int>("cacheWrites");
    QTest::addColumn<int>("failures");            // skipped-piece lines
    QTest::newRow("known file") << QStringList{"alpha.txt"} << QStringList{} << 0 << 0 << 0;
    QTest::newRow("folder") << QStringList{"Sources/"} << QStringList{} << 0 << 0 << 0;
    QTest::newRow("a new file twice") << QStringList{"gamma.txt", "gamma.txt"} << QStringList{"gamma.txt"} << 2 << 1 << 0;
    QTest::newRow("three new, the second failing") << QStringList{"gamma.txt", "!delta.txt", "epsilon.txt"}
                                                    << QStringList{"gamma.txt", "epsilon.txt"} << 3 << 1 << 1;
}

void tst_WorkspaceUpkeep::chatChangedFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, inMap);
    QFETCH(int, requests);
    QFETCH(int, cacheWrites);
    QFETCH(int, failures);
    write(QStringLiteral("Sources/main.txt"), "lanterns candles\n");
    openProject();
    Console::Capture &console = *m_console;
    const auto before = keysByFile(controller().vectorMap());
    m_fixture.backend.clearRequests();

    QList<QUrl> urls;
    for (QString name : files) {
        const bool failing = name.startsWith(QLatin1Char('!'));
        name.remove(QLatin1Char('!'));
        if (name == QLatin1String("Sources/"))
            urls.append(m_folder->file(QStringLiteral("Sources")));
        else if (name == QLatin1String("alpha.txt"))
            urls.append(m_folder->file(name));
        else
            urls.append(write(name, (failing ? QByteArray(embeddingFault::serverError) + ' ' : QByteArray())
                + name.toUtf8() + " words of its own\n"));
    }
    test::waitFor(controller().addNewFilesToIndex(urls));

    QCOMPARE(m_fixture.embeddingRequests(), requests);
    waitForCacheWrites(console, cacheWrites);
    const auto after = keysByFile(controller().vectorMap());
    for (const QString &name : inMap)
        QVERIFY2(after.contains(m_folder->file(name)), qPrintable(name));
    QCOMPARE(after.size(), before.size() + inMap.size());
    int failed = 0;
    for (const QString &line : console.lines())
        failed += line.startsWith(QStringLiteral("⚠️")) && line.contains(QStringLiteral("delta.txt chunk 0: ")) ? 1 : 0;
    QCOMPARE(failed, failures);
    // The published map is the index's own.
    QCOMPARE(controller().vectorMap(), controller().vectorIndex()->fileMap());
}

void tst_WorkspaceUpkeep::createdFilesJoinTheIndex()
{
    openProject();
    Console::Capture &console = *m_console;
    const QUrl created = write(QStringLiteral("Sources/Created.txt"), "kites strings wind\n");
    const QUrl second = write(QStringLiteral("Sources/Second.txt"), "tulips bulbs\n");
    test::waitFor(controller().addCreatedFilesToIndex({created, second}));
    QVERIFY(keysByFile(controller().vectorMap()).contains(created));
    QVERIFY(keysByFile(controller().vectorMap()).contains(second));
    waitForCacheWrites(console, 1);
}

void tst_WorkspaceUpkeep::withoutAnIndexTheTreeIsBuilt_data()
{
    QTest::addColumn<bool>("created"); // else a confirmed reindex
    QTest::newRow("created files") << true;
    QTest::newRow("confirmed reindex") << false;
}

void tst_WorkspaceUpkeep::withoutAnIndexTheTreeIsBuilt()
{
    QFETCH(bool, created);
    m_folder->repo.writeFile(QStringLiteral(".gitignore"), "secrets.txt\n");
    m_folder->repo.writeFile(QStringLiteral("secrets.txt"), "password hunter2\n");
    m_fixture.failEmbeddings(true);
    openProject(false);
    QVERIFY(!WorkspaceFixture::cacheExists(m_id));

    m_fixture.failEmbeddings(false);
    m_fixture.backend.clearRequests();
    Console::Capture &console = *m_console;
    const QUrl file = write(QStringLiteral("gamma.txt"), "violins cellos\n");
    if (created)
        test::waitFor(controller().addCreatedFilesToIndex({file}));
    else
        test::waitFor(controller().reindexPendingFile(PendingReindex{m_folder->file(QStringLiteral("alpha.txt"))}));

    QVERIFY(controller().vectorIndex());
    // The tree as it was loaded, without what the project ignores.
    const auto files = keysByFile(controller().vectorMap());
    QVERIFY(files.contains(m_folder->file(QStringLiteral("alpha.txt"))));
    QVERIFY(!files.contains(m_folder->file(QStringLiteral("secrets.txt"))));
    for (const RecordedRequest &request : m_fixture.backend.requests(QStringLiteral("POST"), embeddingsRoute))
        QVERIFY(!request.body.contains("hunter2"));
    waitForCacheWrites(console, 1);
    QVERIFY(WorkspaceFixture::cacheExists(m_id));
}

void tst_WorkspaceUpkeep::confirmedReindexUsesTheStoredSummary()
{
    openProject();
    const QUrl alpha = m_folder->file(QStringLiteral("alpha.txt"));
    auto *record = new ProjectFile(QUuid::createUuid(), QStringLiteral("alpha.txt"), urlString(alpha),
        QStringLiteral("Fruit from the orchard."));
    controller().modelContext().insert(record);
    m_fixture.saveNow();
    m_fixture.backend.clearRequests();

    test::waitFor(controller().reindexPendingFile(PendingReindex{alpha}));
    const QList<RecordedRequest> requests = m_fixture.backend.requests(QStringLiteral("POST"), embeddingsRoute);
    QCOMPARE(requests.size(), 2); // the chunk with its summary, the summary alone
    QVERIFY(requests.first().body.contains("File Summary: Fruit from the orchard."));
    QCOMPARE(keysByFile(controller().vectorMap()).values(alpha).size(), 2);
}

void tst_WorkspaceUpkeep::reindexOfALinkOutOfTheProjectSendsNothing()
{
    openProject();
    QTemporaryDir outside;
    const QUrl link = m_folder->file(QStringLiteral("notes.txt"));
    QVERIFY(linkToOutsideFile(outside.filePath(QStringLiteral("secret.txt")), "MARKER-from-outside-the-project",
                              link.toLocalFile(), false));
    m_fixture.backend.clearRequests();
    Console::Capture console;

    // The tree's reindex button, and a summary notice, name the link.
    test::waitFor(controller().reindexPendingFile(PendingReindex{link}));
    test::waitFor(controller().reindexWithSummary(link, QStringLiteral("A summary.")));
    QVERIFY(m_fixture.backend.requests(QStringLiteral("POST"), embeddingsRoute).isEmpty());
    QVERIFY(!controller().vectorMap().values().contains(link));
    QCOMPARE(console.lines().count(QStringLiteral("⚠️ File outside the project folder left out: notes.txt")), 2);
}

void tst_WorkspaceUpkeep::summaryNotices_data()
{
    QTest::addColumn<bool>("withIndex");
    QTest::addColumn<QString>("which"); // "twice", "outside", "malformed"
    QTest::addColumn<int>("reindexed");
    QTest::newRow("a batch naming a file twice") << true << "twice" << 2;
    QTest::newRow("no index: dropped") << false << "twice" << 0;
    QTest::newRow("from outside the root: dropped") << true << "outside" << 0;
    QTest::newRow("without url or summary: dropped") << true << "malformed" << 0;
}

void tst_WorkspaceUpkeep::summaryNotices()
{
    QFETCH(bool, withIndex);
    QFETCH(QString, which);
    QFETCH(int, reindexed);
    m_fixture.failEmbeddings(!withIndex);
    openProject(withIndex);
    m_fixture.failEmbeddings(false);
    m_fixture.backend.clearRequests();

    const QUrl alpha = m_folder->file(QStringLiteral("alpha.txt"));
    ProjectFolder other;
    QList<QVariantMap> batch;
    if (which == QLatin1String("twice"))
        batch = {notice(alpha, QStringLiteral("First.")), notice(alpha, QStringLiteral("Second."))};
    else if (which == QLatin1String("outside"))
        batch = {notice(other.file(QStringLiteral("alpha.txt")), QStringLiteral("Elsewhere."))};
    else
        batch = {notice(alpha, QVariant()), notice(QVariant(), QStringLiteral("No file.")),
            notice(urlString(alpha), QStringLiteral("A text, not a URL."))};

    Console::Capture &console = *m_console;
    controller().handleSummaryNotifications(batch);
    const QString line = QStringLiteral("🔄 Reindexed alpha.txt with new LLM summary.");
    QTRY_COMPARE_WITH_TIMEOUT(int(console.lines().count(line)), reindexed, patience);
    if (reindexed == 0) {
        // Without an index a reindex ends before its first wait. With one, a
        // marker batch follows: reindexes take their turns in order, so once
        // the marker's is done any reindex the batch started is done too.
        if (withIndex) {
            const QUrl beta = m_folder->file(QStringLiteral("beta.txt"));
            controller().handleSummaryNotifications({notice(beta, QStringLiteral("Marker."))});
            QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("🔄 Reindexed beta.txt with new LLM summary.")),
                patience);
        }
        QCOMPARE(int(console.lines().count(line)), 0);
        // Nothing of the batch reached the embedding service.
        for (const RecordedRequest &request : m_fixture.backend.requests(QStringLiteral("POST"), embeddingsRoute)) {
            for (const char *text : {"apples", "First.", "Second.", "Elsewhere.", "No file.", "A text, not a URL."})
                QVERIFY2(!request.body.contains(text), request.body.constData());
        }
        return;
    }
    // Each reindex asked for its cache write before its line. Two writes
    // asked for: one, or one more after it.
    QTRY_VERIFY_WITH_TIMEOUT(count(console, savedLine) >= 1, patience);
    waitUntilCacheWritersRest();
    QVERIFY(count(console, savedLine) <= 2);
    // Reindexes take their turns in order: once a marker's is done, the batch
    // reindexed all it was going to.
    const QUrl beta = m_folder->file(QStringLiteral("beta.txt"));
    controller().handleSummaryNotifications({notice(beta, QStringLiteral("Marker."))});
    QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("🔄 Reindexed beta.txt with new LLM summary.")), patience);
    QCOMPARE(int(console.lines().count(line)), reindexed);
    // The second summary replaced the first: one chunk and one summary vector.
    QCOMPARE(keysByFile(controller().vectorMap()).values(alpha).size(), 2);
}

void tst_WorkspaceUpkeep::summaryWindowGroupsNotices()
{
    openProject();
    QList<QList<QVariantMap>> batches;
    const QUrl alpha = m_folder->file(QStringLiteral("alpha.txt"));
    const QUrl beta = m_folder->file(QStringLiteral("beta.txt"));
    Console::Capture &console = *m_console;
    // Posted from another thread, as the summariser posts them.
    QThread *poster = QThread::create([alpha, beta] {
        NotificationCenter::defaultCenter().post(ProjectFileSummarizer::didGenerateFileSummary,
            notice(alpha, QStringLiteral("Fruit.")));
        NotificationCenter::defaultCenter().post(ProjectFileSummarizer::didGenerateFileSummary,
            notice(beta, QStringLiteral("Rockets.")));
    });
    poster->start();
    poster->wait();
    delete poster;
    QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("🔄 Reindexed beta.txt with new LLM summary.")), patience);
    const QStringList lines = console.lines();
    // One window, one batch, reindexed in arrival order.
    QVERIFY(lines.indexOf(QStringLiteral("🔄 Reindexed alpha.txt with new LLM summary."))
        < lines.indexOf(QStringLiteral("🔄 Reindexed beta.txt with new LLM summary.")));
}

// Summaries and the index build that stopped with the service gone were
// taken up again only by the next open: the upkeep tries again while the
// project is open, asks only for the summaries not stored, builds the index
// with the one stored, and the card's note of the stop goes once summaries
// are stored again.
void tst_WorkspaceUpkeep::stoppedWorkResumesOnceTheServiceIsBack_data()
{
    QTest::addColumn<bool>("restored"); // else the index build stops as well
    QTest::newRow("index build and summaries stopped") << false;
    QTest::newRow("index restored, summaries stopped") << true;
}

void tst_WorkspaceUpkeep::stoppedWorkResumesOnceTheServiceIsBack()
{
    QFETCH(bool, restored);
    m_fixture.reset(std::chrono::milliseconds(200), std::chrono::milliseconds(800), std::chrono::milliseconds(300));
    if (restored) {
        // A cache of this project from an earlier session: the open needs no service for its index.
        openProject();
        m_fixture.reset(std::chrono::milliseconds(200), std::chrono::milliseconds(800), std::chrono::milliseconds(300));
    }
    const QUrl alpha = m_folder->file(QStringLiteral("alpha.txt"));
    const QUrl beta = m_folder->file(QStringLiteral("beta.txt"));
    Project *project = controller().fetchOrCreateProject(m_folder->url());
    controller().ensureProjectFile(alpha, project);
    controller().fetchProjectFile(alpha)->setSummary(QStringLiteral("Kept."));
    m_fixture.saveNow();

    const int port = m_fixture.backend.port();
    m_fixture.backend.stop();
    const auto restart = qScopeGuard([&] {
        if (!m_fixture.backend.isRunning())
            m_fixture.backend.start(port);
    });
    const QString stopped = QStringLiteral("⚠️ Summaries stopped: Could not connect to 127.0.0.1:%1 (connection refused)")
                                .arg(port);
    m_fixture.open(m_folder->url());
    QCOMPARE(bool(controller().vectorIndex()), restored);
    QCOMPARE(bool(controller().indexingFailure()), !restored);
    QTRY_VERIFY_WITH_TIMEOUT(controller().indexNotes().contains(stopped), patience);
    // Tried again while the service is still gone: stopped again, the note stays.
    QTRY_VERIFY_WITH_TIMEOUT(count(*m_console, stopped) >= 2, patience);
    QVERIFY(controller().indexNotes().contains(stopped));

    m_fixture.backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/summary"),
        [](const BackendRequest &) { return llmContentReply(QStringLiteral("Engines and orbits.")); });
    m_fixture.backend.start(port);
    const auto summaryOf = [&](const QUrl &url) {
        ModelContext context(*m_fixture.container);
        FetchDescriptor byUrl;
        byUrl.predicate = Predicate::field(QStringLiteral("urlString")) == urlString(url);
        const QList<ProjectFile *> found = context.fetch<ProjectFile>(byUrl);
        return found.isEmpty() ? std::nullopt : found.first()->summary();
    };
    QTRY_COMPARE_WITH_TIMEOUT(summaryOf(beta), std::optional<QString>(QStringLiteral("Engines and orbits.")), patience);
    QTRY_VERIFY_WITH_TIMEOUT(!controller().indexNotes().contains(stopped), patience);
    QCOMPARE(summaryOf(alpha), std::optional<QString>(QStringLiteral("Kept.")));
    // What was stored was never asked for again.
    for (const RecordedRequest &request : m_fixture.backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary")))
        QVERIFY2(!request.body.contains("File: alpha.txt"), request.body.constData());
    if (restored) {
        // The new summary joins the restored index.
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains(QStringLiteral("🔄 Reindexed beta.txt with new LLM summary.")),
                                 patience);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(controller().vectorIndex(), patience);
    QVERIFY(!controller().indexingFailure());
    QVERIFY(controller().vectorMap().values().contains(beta));
    // Built with the summary stored.
    const QList<RecordedRequest> embedded = m_fixture.backend.requests(QStringLiteral("POST"), embeddingsRoute);
    QVERIFY(std::any_of(embedded.cbegin(), embedded.cend(),
        [](const RecordedRequest &request) { return request.body.contains("Kept."); }));
}

void tst_WorkspaceUpkeep::overlappingSlowPathsKeepBothFiles()
{
    openProject();
    Console::Capture &console = *m_console;
    const QUrl first = write(QStringLiteral("first.txt"), QByteArray("kites ") + embeddingFault::slow + '\n');
    const QUrl second = write(QStringLiteral("second.txt"), QByteArray("tulips ") + embeddingFault::slow + '\n');
    bool firstDone = false;
    bool secondDone = false;
    auto run = [](QCoro::Task<> task, bool &done) -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    startDetached(run(controller().addNewFilesToIndex({first}), firstDone));
    startDetached(run(controller().reindexWithSummary(second, QStringLiteral("Bulbs.")), secondDone));
    QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone, patience);

    const auto files = keysByFile(controller().vectorMap());
    QVERIFY(files.contains(first));
    QVERIFY(files.contains(second));
    QCOMPARE(controller().vectorMap(), controller().vectorIndex()->fileMap());
    // Two writes asked for while one runs: at most one more after it.
    QTRY_VERIFY_WITH_TIMEOUT(count(console, savedLine) >= 1, patience);
    waitUntilCacheWritersRest();
    QVERIFY(count(console, savedLine) <= 2);
}

void tst_WorkspaceUpkeep::aFailedCacheWriteSaysWhyAndIsTriedAgain()
{
    // A file where the project's cache folder belongs: no write can be made.
    const std::optional<QString> folder = IndexCache::cacheDirectory(m_id);
    QVERIFY(folder);
    QVERIFY(QDir().mkpath(QFileInfo(*folder).path()));
    QFile blocker(*folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    m_fixture.open(m_folder->url());
    QVERIFY(controller().vectorIndex());
    const QString line = "⚠️ Failed to save semantic index cache: Cannot create the cache folder " + *folder + '.';
    QTRY_COMPARE_WITH_TIMEOUT(m_console->lines().filter("Failed to save semantic index cache"), QStringList{line}, patience);
    QCOMPARE(count(*m_console, savedLine), 0);

    // The way cleared, the index is written with no change to ask for it:
    // without it the next start would embed every file again.
    QVERIFY(QFile::remove(*folder));
    QTRY_COMPARE_WITH_TIMEOUT(count(*m_console, savedLine), 1, patience);
    QVERIFY(QFileInfo::exists(*folder + QStringLiteral("/index.usearch")));
}

void tst_WorkspaceUpkeep::queuedCacheWritesKeepOnePerProject()
{
    // The cache writers' one thread is held, so Q's first write waits on it and
    // the writes asked for meanwhile wait in the pipeline's queue.
    struct HeldWriters
    {
        QSemaphore started;
        QSemaphore release;
        ~HeldWriters()
        {
            release.release();
            IndexCache::cacheWriters().waitForDone();
        }
    } held;
    IndexCache::cacheWriters().start([&held] {
        held.started.release();
        held.release.acquire();
    });
    QVERIFY(held.started.tryAcquire(1, patience));

    const QUuid otherId = QUuid::createUuid();
    ProjectFolder other(configText(idMember(otherId)));
    const std::optional<QString> otherCache = IndexCache::cacheDirectory(otherId);
    QVERIFY(otherCache);

    m_fixture.open(other.url());
    // P's write waits behind it; then Q is opened again and asks for one more.
    m_fixture.open(m_folder->url());
    QVERIFY(controller().vectorIndex());
    m_fixture.open(other.url());
    QVERIFY(!WorkspaceFixture::cacheExists(m_id));
    QVERIFY(!QFileInfo::exists(*otherCache + QStringLiteral("/index.usearch")));

    held.release.release();
    // P's queued write was not dropped for Q's.
    QTRY_VERIFY_WITH_TIMEOUT(WorkspaceFixture::cacheExists(m_id), patience);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(*otherCache + QStringLiteral("/index.usearch")).isFile(), patience);
    QVERIFY(IndexCache::loadCache(m_id));
}

void tst_WorkspaceUpkeep::closingDoesNotWaitForASaveHeldByABusyStore()
{
    // Summaries are answered one at a time, when the test lets them.
    struct Gate
    {
        QSemaphore open;
        std::atomic<int> answered = 0;
        ~Gate() { open.release(1000); }
    };
    auto gate = std::make_shared<Gate>();
    const BackendReply summary = llmContentReply(QStringLiteral("Fruit and more fruit."));
    m_fixture.backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/summary"),
        [gate, summary](const BackendRequest &) {
            gate->open.acquire();
            ++gate->answered;
            return summary;
        });
    openProject();
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary")).isEmpty(),
        patience);
    // Another connection holds the store: the answered summary's save waits for it.
    StoreWriteLock lock(m_fixture.storeDir->filePath(QStringLiteral("store.sqlite")));
    QVERIFY(lock.isHeld());
    gate->open.release();
    QTRY_COMPARE_WITH_TIMEOUT(gate->answered.load(), 1, patience);
    // The answered summary's save is under way, waiting for the store: a
    // close before it would have nothing to wait for.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.container->waitingWriters(), 1, patience);

    // Closed without sitting out the store's busy time on this thread.
    QElapsedTimer closing;
    closing.start();
    m_fixture.controller.reset();
    QVERIFY2(closing.elapsed() < 1000, qPrintable(QStringLiteral("closing took %1 ms").arg(closing.elapsed())));
    // That save has not given up.
    for (const QString &line : m_console->lines())
        QVERIFY2(!line.startsWith(QStringLiteral("⚠️ Failed to summarize")), qPrintable(line));
    lock.release();
    // The store closes once the runs let go have ended.
    m_fixture.closeStore();
}

void tst_WorkspaceUpkeep::aPathWhoseIndexWasReplacedStoresNothing()
{
    openProject();
    const QUrl slow = write(QStringLiteral("slow.txt"), QByteArray("kites ") + embeddingFault::slow + '\n');
    bool done = false;
    auto run = [](QCoro::Task<> task, bool &done) -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    startDetached(run(controller().addNewFilesToIndex({slow}), done));
    // Another project opens while the file is embedded.
    ProjectFolder next(configText());
    m_fixture.open(next.url());
    QTRY_VERIFY_WITH_TIMEOUT(done, patience);
    QVERIFY(!keysByFile(controller().vectorMap()).contains(slow));
    for (const QUrl &file : controller().vectorMap())
        QVERIFY(file.toLocalFile().startsWith(next.path()));
}

void tst_WorkspaceUpkeep::externalFilesUpdated()
{
    openProject();
    Project *project = controller().fetchOrCreateProject(m_folder->url());
    controller().openFolder(m_folder->url()); // makes it the current project
    QTRY_COMPARE(controller().currentProject(), project);
    QSignalSpy ended(&controller(), &WorkspaceController::projectOpenEnded);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, patience);

    const QUrl alpha = m_folder->file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    QTRY_COMPARE(controller().codeDocument().fileURL, std::optional<QUrl>(alpha));
    const QUuid loadedVersion = controller().codeDocument().versionID;

    const QUrl fresh = write(QStringLiteral("Sources/Fresh.txt"), "kites strings wind\n");
    // (name, parent folder) of each stored record of the file.
    auto recordsOf = [&](const QUrl &url) {
        ModelContext context(*m_fixture.container);
        FetchDescriptor descriptor;
        descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == urlString(url);
        QList<std::pair<QString, QString>> records;
        for (const ProjectFile *record : context.fetch<ProjectFile>(descriptor))
            records.append({record->fileName(), record->parent() ? record->parent()->urlString() : QString()});
        return records;
    };

    // A file the ticket changed that is not selected: records, tree, index; the editor stays.
    controller().handleExternalFilesUpdated({fresh});
    controller().handleExternalFilesUpdated({fresh});
    QTRY_VERIFY_WITH_TIMEOUT(keysByFile(controller().vectorMap()).contains(fresh), patience);
    QCOMPARE(recordsOf(fresh), (QList<std::pair<QString, QString>>{{"Fresh.txt", urlString(m_folder->url())}}));
    auto treeHolds = [&](const QUrl &url) {
        QList<FileItem> pending{*controller().rootItem()};
        while (!pending.isEmpty()) {
            const FileItem item = pending.takeLast();
            if (item.url() == url)
                return true;
            if (item.children)
                pending.append(*item.children);
        }
        return false;
    };
    QTRY_VERIFY(treeHolds(fresh));
    QCOMPARE(controller().codeDocument().versionID, loadedVersion);

    // The selected file: the editor shows its new text.
    m_folder->repo.writeFile(QStringLiteral("alpha.txt"), "rewritten by the ticket\n");
    controller().handleExternalFilesUpdated({alpha});
    QTRY_COMPARE(controller().codeDocument().text, QStringLiteral("rewritten by the ticket\n"));
    QVERIFY(controller().codeDocument().versionID != loadedVersion);
    QVERIFY(!controller().isDirty());
    QCOMPARE(recordsOf(alpha).size(), 1);

    // Unsaved typing is not replaced: it stays, and its save, finding the
    // file changed, waits for the user's choice instead of writing over it.
    controller().setDocumentText(QStringLiteral("unsaved edit\n"));
    m_folder->repo.writeFile(QStringLiteral("alpha.txt"), "rewritten again\n");
    controller().handleExternalFilesUpdated({alpha});
    QTRY_COMPARE(count(*m_console, QStringLiteral("⚠️ Not saved, changed on disk since it was read: ")
                                       + alpha.toLocalFile()), 1);
    QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    QVERIFY(test::waitForQueuedCalls());
    QCOMPARE(controller().codeDocument().text, QStringLiteral("unsaved edit\n"));
    QVERIFY(controller().isDirty());
    QCOMPARE(m_folder->repo.readFile(QStringLiteral("alpha.txt")), QByteArray("rewritten again\n"));
}

void tst_WorkspaceUpkeep::documentSaveAndReload()
{
    openProject();
    const QUrl beta = m_folder->file(QStringLiteral("beta.txt"));
    controller().loadFile(beta);
    QTRY_COMPARE(controller().codeDocument().fileURL, std::optional<QUrl>(beta));
    QVERIFY(!controller().isDirty());

    controller().setDocumentText(QStringLiteral("caf\u00e9 \u2603\n"));
    QVERIFY(controller().isDirty());
    controller().saveCurrentFile();
    QTRY_VERIFY(!controller().isDirty());
    QCOMPARE(m_folder->repo.readFile(QStringLiteral("beta.txt")), QStringLiteral("caf\u00e9 \u2603\n").toUtf8());

    // A reload asked for while the file's save is still being written reads
    // what that save writes, not the text it replaces.
    const QString large = QString(16 * 1024 * 1024, QLatin1Char('x')) + QLatin1Char('\n');
    controller().setDocumentText(large);
    controller().saveCurrentFile();
    test::waitFor(controller().reloadOpenDocument(beta));
    QCOMPARE(controller().codeDocument().text.size(), large.size());
    QTRY_VERIFY(!controller().isDirty());
    controller().setDocumentText(QStringLiteral("caf\u00e9 \u2603\n"));
    controller().saveCurrentFile();
    QTRY_VERIFY(!controller().isDirty());

    // A file that is gone cannot be reloaded: the line, and the editor keeps its text.
    Console::Capture &console = *m_console;
    m_folder->repo.removeFile(QStringLiteral("beta.txt"));
    test::waitFor(controller().reloadOpenDocument(beta));
    QCOMPARE(count(console, QStringLiteral("⚠️ Failed to reload updated file from disk: ")), 1);
    QCOMPARE(controller().codeDocument().text, QStringLiteral("caf\u00e9 \u2603\n"));

    // A save into a folder that is gone fails with its line and stays dirty.
    controller().setDocumentText(QStringLiteral("more\n"));
    QDir(m_folder->path()).removeRecursively();
    controller().saveCurrentFile();
    QTRY_COMPARE(count(console, QStringLiteral("⚠️ Failed to save file: ")), 1);
    QVERIFY(controller().isDirty());
}

DOVERAZ_TEST_MAIN(tst_WorkspaceUpkeep)
#include "tst_WorkspaceUpkeep.moc"
