// The workspace at project size, run by hand:
//   - opening a 100,000-file project (DOVERAZ_BENCH_FILES unless set;
//     restored from its cache), alone and with the sidebar tree shown: the
//     longest the GUI event loop went without running a 1 ms timer, and the
//     most CPU time the GUI thread used between two turns (scheduling on a
//     loaded machine does not inflate that one), during the open and then
//     during the upkeep's first round after it (summaries, their reindexing
//     and the cache write after it); then the window's close while the upkeep
//     goes on: the closing turn's GUI CPU, and the longest turn after it until
//     the closed project's index is freed;
//   - restoring a fresh cache of DOVERAZ_BENCH_VECTORS vectors of
//     DOVERAZ_BENCH_DIMS floats (100,000 x 1536 unless set), whole and by
//     step: metadata read, checksum (the slices side by side, and the whole
//     file's XXH3 and SHA-256 of caches written before; a save's pass), index
//     read in place (and copied into memory);
//   - a batch of 200 summary notices against the loopback backend: cache
//     writes made and GUI stalls.
// The project and a pristine cache are made once per run below a temporary
// folder, or once for good in DOVERAZ_BENCH_FIXTURES; each restore reads a
// fresh copy of the pristine cache saved just now.
#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/Index/IndexCache.h"
#include "Doveraz/Index/IndexCacheMetadata.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/USearchIndex.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Workspace/FileTreeView.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "support/RandomVectors.h"
#include "support/TestBackend.h"
#include "support/routes/LlmRoutes.h"
#include "support/WaitFor.h"

#include "bench/StallMeter.h"
#include "bench/ThreadClock.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>

#include <functional>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <memory>
#include <thread>

using namespace doveraz;
using doveraz::bench::StallMeter;

using doveraz::bench::threadCpuMillis;

namespace {

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

constexpr int defaultProjectFiles = 100000;

// The large project's files, in 1,000 folders: DOVERAZ_BENCH_FILES, a
// multiple of 1,000 (100,000 unless set).
int projectFiles()
{
    static const int files = std::max(1, environmentNumber("DOVERAZ_BENCH_FILES", defaultProjectFiles) / 1000) * 1000;
    return files;
}

// A project of another size keeps its own folder and pristine cache.
QString sizeSuffix()
{
    return projectFiles() == defaultProjectFiles ? QString() : QStringLiteral("-%1files").arg(projectFiles());
}

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Where the large project and the pristine cache files live. Building the
// cache's index takes minutes at 100,000 vectors, so with
// DOVERAZ_BENCH_FIXTURES set they are made once and kept there between runs.
QString fixtureRoot()
{
    const QString kept = qEnvironmentVariable("DOVERAZ_BENCH_FIXTURES");
    if (kept.isEmpty())
        return scratch().path();
    QDir().mkpath(kept);
    return kept;
}

// Caches and settings stay inside the scratch folder.
void isolate()
{
    static const bool done = [] {
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch().filePath(QStringLiteral("data"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch().filePath(QStringLiteral("cache"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch().filePath(QStringLiteral("config"))));
        return true;
    }();
    Q_UNUSED(done);
}

// The GUI thread's voluntary context switches so far: each is a wait (a
// lock, a condition, a sleep, a blocking read) or the event loop's own sleep
// between turns. Involuntary ones are the scheduler taking the core away.
struct ThreadSwitches
{
    long voluntary = 0;
    long involuntary = 0;

    static ThreadSwitches now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_nvcsw, usage.ru_nivcsw};
    }
};

// With DOVERAZ_BENCH_SLOW_EVENTS_MS set, every event whose dispatch on the
// GUI thread takes longer than that (wall or CPU time) is printed with its
// receiver and the waits inside it: the way to find what a stall is made of.
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        static const int threshold = environmentNumber("DOVERAZ_BENCH_SLOW_EVENTS_MS", 0);
        if (threshold <= 0 || m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const QString what = QStringLiteral("%1 \"%2\" event %3")
                                 .arg(QLatin1String(receiver->metaObject()->className()), receiver->objectName())
                                 .arg(int(event->type()));
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = threadCpuMillis();
        const ThreadSwitches before = ThreadSwitches::now();
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const ThreadSwitches after = ThreadSwitches::now();
        const double cpu = threadCpuMillis() - cpuStart;
        const double millis = double(wall.nsecsElapsed()) / 1e6;
        if (millis > threshold || cpu > threshold)
            std::fprintf(stderr, "slow event: %.1f ms wall, %.1f ms CPU, %ld waits, %ld preemptions, %s\n", millis, cpu,
                         after.voluntary - before.voluntary, after.involuntary - before.involuntary, qPrintable(what));
        return handled;
    }

private:
    int m_depth = 0;
};

// The longest gap between two turns of the GUI event loop (1 ms ticker) and
// what filled it: the thread's own CPU time, and its waits beyond the loop's
// one sleep per turn. A long gap of little CPU and no wait is the scheduler
// giving the core to others; one with waits is the thread blocked on something.
class GapMeter
{
public:
    GapMeter()
    {
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const double cpu = threadCpuMillis();
            const ThreadSwitches switches = ThreadSwitches::now();
            const double gap = double(m_sinceTick.nsecsElapsed()) / 1e6;
            if (gap > m_longest) {
                m_longest = gap;
                m_longestCpu = cpu - m_cpuAtTick;
                m_longestWaits = std::max(0L, switches.voluntary - m_switchesAtTick.voluntary - 1);
                m_longestPreemptions = switches.involuntary - m_switchesAtTick.involuntary;
            }
            m_sinceTick.restart();
            m_cpuAtTick = cpu;
            m_switchesAtTick = switches;
        });
        m_ticker.start();
        m_sinceTick.start();
        m_cpuAtTick = threadCpuMillis();
        m_switchesAtTick = ThreadSwitches::now();
    }
    double longestMillis() const { return m_longest; }
    double longestCpuMillis() const { return m_longestCpu; }
    long longestWaits() const { return m_longestWaits; }
    long longestPreemptions() const { return m_longestPreemptions; }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    double m_cpuAtTick = 0;
    ThreadSwitches m_switchesAtTick;
    double m_longest = 0;
    double m_longestCpu = 0;
    long m_longestWaits = 0;
    long m_longestPreemptions = 0;
};

// With DOVERAZ_BENCH_STALL_STACKS_MS set, a watchdog thread takes the GUI
// thread's stack every few milliseconds while its event loop has not turned
// for longer than that, and prints it (addresses of this program resolve with
// addr2line -f -C -e bench_Workspace +offset). What a waiting thread waits on
// is on top of its stack; what the scheduler keeps from running is not.
class StallStacks
{
public:
    StallStacks()
        : m_threshold(environmentNumber("DOVERAZ_BENCH_STALL_STACKS_MS", 0))
    {
        if (m_threshold <= 0)
            return;
        instance = this;
        m_gui = pthread_self();
        struct sigaction action{};
        action.sa_handler = &StallStacks::takeStack;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGURG, &action, nullptr);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { m_lastTurn = nowNanos(); });
        m_lastTurn = nowNanos();
        m_ticker.start();
        m_watchdog = std::thread([this] { watch(); });
    }
    ~StallStacks()
    {
        if (m_threshold <= 0)
            return;
        m_stop = true;
        m_watchdog.join();
        instance = nullptr;
    }

private:
    static qint64 nowNanos()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static void takeStack(int)
    {
        StallStacks *self = instance;
        if (!self)
            return;
        self->m_depthTaken = backtrace(self->m_frames, int(std::size(self->m_frames)));
        self->m_taken = true;
    }

    void watch()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const double gap = double(nowNanos() - m_lastTurn) / 1e6;
            if (gap < m_threshold)
                continue;
            m_taken = false;
            pthread_kill(m_gui, SIGURG);
            for (int i = 0; i < 1000 && !m_taken; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (!m_taken)
                continue;
            std::fprintf(stderr, "stall stack, %.1f ms without a turn:\n", gap);
            backtrace_symbols_fd(m_frames, m_depthTaken, fileno(stderr));
        }
    }

    static inline StallStacks *instance = nullptr;
    const int m_threshold;
    pthread_t m_gui{};
    QTimer m_ticker;
    std::atomic<qint64> m_lastTurn{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_taken{false};
    void *m_frames[48]{};
    int m_depthTaken = 0;
    std::thread m_watchdog;
};

QApplication &application()
{
    isolate();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_Workspace";
    static char *argv[] = {name, nullptr};
    // Never destroyed: a static application object ends after Qt's own
    // globals at exit and crashes there.
    static BenchApplication *app = new BenchApplication(argc, argv);
    return *app;
}

int cacheVectors()
{
    return environmentNumber("DOVERAZ_BENCH_VECTORS", 100000);
}

int cacheDimensions()
{
    return environmentNumber("DOVERAZ_BENCH_DIMS", 1536);
}

// The pristine cache for the files: one vector per key, keys spread over the
// files, built once per vector count and length.
QString pristineCache(const QList<QUrl> &files)
{
    const int vectors = cacheVectors();
    const int dimensions = cacheDimensions();
    const QString folder =
        QStringLiteral("%1/pristine-%2x%3%4").arg(fixtureRoot()).arg(vectors).arg(dimensions).arg(sizeSuffix());
    if (QFileInfo::exists(folder + QStringLiteral("/index.usearch"))
        && QFileInfo::exists(folder + QStringLiteral("/metadata.json")))
        return folder;
    auto index = USearchIndex::make(USearchMetric::cos, std::uint32_t(dimensions), 32, USearchScalar::f32);
    index->reserve(std::uint32_t(vectors));
    std::mt19937_64 random(7);
    SemanticIndex::FileMap map;
    for (int key = 0; key < vectors; ++key) {
        const std::vector<float> vector = test::randomUnitVector(random, std::uint32_t(dimensions));
        index->add(std::uint64_t(key), vector);
        map.insert(key, files.at(key % files.size()));
    }
    const QUuid builder = QUuid::createUuid();
    IndexCache::saveCache(builder, *SemanticIndex::make(std::move(index), map));
    const QString built = *IndexCache::cacheDirectory(builder);
    QDir().mkpath(folder);
    for (const QString &name : {QStringLiteral("index.usearch"), QStringLiteral("metadata.json")}) {
        QFile::remove(folder + QLatin1Char('/') + name);
        QFile::rename(built + QLatin1Char('/') + name, folder + QLatin1Char('/') + name);
    }
    return folder;
}

// A fresh cache for the id: the pristine files, saved just now.
void writeCache(const QUuid &id, const QList<QUrl> &files)
{
    const QString pristine = pristineCache(files);
    const QString folder = *IndexCache::cacheDirectory(id);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString indexPath = folder + QStringLiteral("/index.usearch");
    QFile::copy(pristine + QStringLiteral("/index.usearch"), indexPath);
    QFile source(pristine + QStringLiteral("/metadata.json"));
    source.open(QIODevice::ReadOnly);
    IndexCacheMetadata metadata = IndexCacheMetadata::decode(source.readAll());
    metadata.timestamp = QDateTime::currentDateTimeUtc();
    metadata.indexFile = IndexCacheMetadata::describeFile(indexPath, metadata.dimensions);
    QFile target(folder + QStringLiteral("/metadata.json"));
    target.open(QIODevice::WriteOnly);
    target.write(metadata.encode());
}

// projectFiles() files in 1,000 folders, a configuration with an id, and a fresh
// cache of cacheVectors() vectors spread over the files.
struct LargeProject
{
    QString path;
    QUrl url;
    QUuid id = QUuid::createUuid();
    QList<QUrl> files;
};

const LargeProject &largeProject()
{
    static const LargeProject project = [] {
        LargeProject made;
        made.path = fixtureRoot() + QStringLiteral("/Large") + sizeSuffix();
        const QString configPath = made.path + QStringLiteral("/vederuv-avozir.json");
        // The configuration is written last: with it the folder is whole.
        const bool kept = QFileInfo::exists(configPath);
        for (int top = 0; top < 10; ++top) {
            for (int sub = 0; sub < 100; ++sub) {
                const QString folder = QStringLiteral("%1/Module%2/Part%3").arg(made.path).arg(top).arg(sub);
                if (!kept)
                    QDir().mkpath(folder);
                for (int file = 0; file < projectFiles() / 1000; ++file) {
                    const QString filePath = QStringLiteral("%1/File%2.swift").arg(folder).arg(file);
                    if (!kept) {
                        QFile f(filePath);
                        f.open(QIODevice::WriteOnly);
                        f.write("struct Thing {}\n");
                    }
                    made.files.append(QUrl::fromLocalFile(filePath));
                }
            }
        }
        QFile config(configPath);
        if (kept) {
            config.open(QIODevice::ReadOnly);
            made.id = *decodeJsonText<DoverazMasterConfig>(config.readAll()).id;
        } else {
            config.open(QIODevice::WriteOnly);
            config.write(QStringLiteral("{\"combined\":false,\"projects\":[],\"id\":\"%1\"}").arg(uuidText(made.id)).toUtf8());
        }
        config.close();
        made.url = fileUrl(made.path);
        writeCache(made.id, made.files);
        return made;
    }();
    return project;
}

// The loopback backend for embeddings, started once, with the key the
// client sends.
test::TestBackend &loopbackBackend()
{
    static test::TestBackend backend;
    if (!backend.isRunning()) {
        backend.start();
        CredentialStore::setShared(std::make_shared<InMemoryCredentialStore>());
        test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-bench"));
    }
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), backend.baseUrl());
    return backend;
}

// While it lives, the loopback backend answers summary requests too, so the
// upkeep after an open summarizes and reindexes as it does for a signed-in user.
struct ServedSummaries
{
    ServedSummaries()
    {
        test::TestBackend &backend = loopbackBackend();
        backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/summary"),
            [](const test::BackendRequest &) { return test::llmContentReply(QStringLiteral("A struct named Thing.")); });
        UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), backend.baseUrl());
        CloudLLMService::resetBaseURLForTesting();
        test::waitFor(CredentialStore::shared()->write(QStringLiteral("authToken"), "session-token"));
    }
    // Signed out again, so that no later row sends summaries anywhere.
    ~ServedSummaries()
    {
        test::waitFor(CredentialStore::shared()->remove(QStringLiteral("authToken")));
        UserDefaults::standard().remove(QStringLiteral("backendBaseURL"));
        CloudLLMService::resetBaseURLForTesting();
    }
};

// What the upkeep after an open has done, by its console lines: summaries
// saved, files reindexed with theirs, and whether a cache write of the project
// followed the first reindex (the upkeep's whole round).
struct UpkeepWitness
{
    int summariesSaved = 0;
    int summariesFailed = 0;
    int reindexed = 0;
    bool cachedAfterReindex = false;

    static UpkeepWitness of(const QStringList &lines, const QUuid &project)
    {
        const QString saved = QStringLiteral("✅ Saved semantic index cache for project ") + uuidText(project);
        UpkeepWitness witness;
        for (const QString &line : lines) {
            witness.summariesSaved += line.startsWith(QStringLiteral("✅ Summarized & saved: ")) ? 1 : 0;
            witness.summariesFailed += line.startsWith(QStringLiteral("⚠️ Failed to summarize ")) ? 1 : 0;
            const bool reindexed = line.startsWith(QStringLiteral("🔄 Reindexed "))
                && line.endsWith(QStringLiteral(" with new LLM summary."));
            witness.reindexed += reindexed ? 1 : 0;
            if (witness.reindexed > 0 && line == saved)
                witness.cachedAfterReindex = true;
        }
        return witness;
    }
};

// How long the upkeep may take to show itself: at 100,000 files the files are
// recorded before the first summary is asked for, which takes tens of seconds.
int upkeepTimeoutSeconds()
{
    return environmentNumber("DOVERAZ_BENCH_UPKEEP_TIMEOUT_S", 600);
}

// A closed window's figures over the iterations: the closing turn's GUI CPU
// (the tree view, the controller and its parts ending) and the longest GUI
// turn after it while the closed workspace's work ended, until its index was
// freed; the means and the longest of all iterations.
struct CloseFigures
{
    double closeTurnCpu = 0;
    double longestCloseTurnCpu = 0;
    double afterCloseCpu = 0;
    double longestAfterCloseCpu = 0;

    void addCloseTurn(double cpu)
    {
        closeTurnCpu += cpu;
        longestCloseTurnCpu = std::max(longestCloseTurnCpu, cpu);
    }
    void addAfterClose(double cpu)
    {
        afterCloseCpu += cpu;
        longestAfterCloseCpu = std::max(longestAfterCloseCpu, cpu);
    }
    void report(benchmark::State &state) const
    {
        state.counters["close_turn_cpu_ms"] = benchmark::Counter(closeTurnCpu, benchmark::Counter::kAvgIterations);
        state.counters["close_turn_longest_cpu_ms"] = longestCloseTurnCpu;
        state.counters["after_close_cpu_ms"] = benchmark::Counter(afterCloseCpu, benchmark::Counter::kAvgIterations);
        state.counters["after_close_longest_cpu_ms"] = longestAfterCloseCpu;
    }
};

// Opens the large project and waits for the open to end; false when the
// cache was not restored.
bool openAndWait(WorkspaceController &controller, const LargeProject &project)
{
    QEventLoop loop;
    QObject::connect(&controller, &WorkspaceController::projectOpenEnded, &loop, &QEventLoop::quit);
    controller.openFolder(project.url);
    loop.exec();
    return controller.vectorIndex() && controller.vectorMap().size() == cacheVectors();
}

// Runs the event loop until the condition holds, looked at every
// millisecond, or the upkeep's timeout passed; whether it held.
bool turnUntil(const std::function<bool()> &condition)
{
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition() || waited.elapsed() > qint64(upkeepTimeoutSeconds()) * 1000)
            loop.quit();
    });
    look.start(1);
    loop.exec();
    return condition();
}

// The longest GUI turn's CPU time while what a closed workspace left running
// ends: until the closed project's index is freed and the pools are idle;
// none when the index outlived the upkeep's timeout.
std::optional<double> longestTurnUntilFreed(const std::weak_ptr<SemanticIndex> &closedIndex)
{
    StallMeter meter;
    const bool freed = turnUntil([&] {
        return closedIndex.expired() && IndexCache::cacheWriters().activeThreadCount() == 0
            && QThreadPool::globalInstance()->activeThreadCount() == 0;
    });
    meter.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return freed ? std::optional<double>(meter.longestCpuMillis()) : std::nullopt;
}

// Opens the large project and waits for the open to end, then for the
// upkeep's first round: the background recording of 100,000 files, the first
// summaries from the loopback backend, their batch reindexed and the cache
// written after it. With the sidebar tree shown when withTree is set.
void openLargeProject(benchmark::State &state, bool withTree)
{
    application();
    const LargeProject &project = largeProject();
    ServedSummaries served;
    double summariesSaved = 0;
    double reindexed = 0;
    double upkeepSeconds = 0;
    CloseFigures close;
    double stalls = 0;
    double cpuStalls = 0;
    double settleStalls = 0;
    double settleCpuStalls = 0;
    double settleGapCpu = 0;
    double settleGapWaits = 0;
    double settleGapPreemptions = 0;
    for (auto _ : state) {
        // Each open restores the pristine cache: the upkeep of the one before
        // wrote its changed index over it.
        state.PauseTiming();
        IndexCache::cacheWriters().waitForDone();
        writeCache(project.id, project.files);
        state.ResumeTiming();
        QTemporaryDir storeDir;
        auto container = makeDoverazModelContainer(storeDir.filePath(QStringLiteral("store.sqlite")));
        std::weak_ptr<SemanticIndex> closedIndex;
        double closingCpu = 0;
        {
            WorkspaceController controller(container->mainContext());
            std::unique_ptr<FileTreeView> tree;
            if (withTree) {
                tree = std::make_unique<FileTreeView>(controller);
                tree->resize(300, 800);
                tree->show();
                QCoreApplication::processEvents();
            }
            QElapsedTimer total;
            total.start();
            QEventLoop loop;
            QObject::connect(&controller, &WorkspaceController::projectOpenEnded, &loop, &QEventLoop::quit);
            StallStacks stacks;
            {
                StallMeter meter;
                controller.openFolder(project.url);
                loop.exec();
                stalls += meter.longestMillis();
                cpuStalls += meter.longestCpuMillis();
            }
            state.SetIterationTime(total.nsecsElapsed() / 1e9);
            // Checked as the open ends: the summaries' reindexing adds vectors.
            if (!controller.vectorIndex() || controller.vectorMap().size() != cacheVectors())
                state.SkipWithError("the cache was not restored");
            {
                Console::Capture console;
                QElapsedTimer upkeep;
                upkeep.start();
                StallMeter settleMeter;
                GapMeter settleGap;
                // The cache write's line comes from the writer thread, which
                // tells the GUI thread nothing: the lines are looked at every 20 ms.
                UpkeepWitness witness;
                QTimer look;
                look.setInterval(20);
                QObject::connect(&look, &QTimer::timeout, &loop, [&] {
                    witness = UpkeepWitness::of(console.lines(), project.id);
                    if (witness.cachedAfterReindex || witness.summariesFailed > 0
                        || upkeep.elapsed() > qint64(upkeepTimeoutSeconds()) * 1000)
                        loop.quit();
                });
                look.start();
                loop.exec();
                look.stop();
                settleMeter.stop();
                upkeepSeconds += double(upkeep.nsecsElapsed()) / 1e9;
                settleStalls += settleMeter.longestMillis();
                settleCpuStalls += settleMeter.longestCpuMillis();
                settleGapCpu += settleGap.longestCpuMillis();
                settleGapWaits += double(settleGap.longestWaits());
                settleGapPreemptions += double(settleGap.longestPreemptions());
                summariesSaved += witness.summariesSaved;
                reindexed += witness.reindexed;
                if (witness.summariesFailed > 0)
                    state.SkipWithError("a summary request failed after the open");
                else if (!witness.cachedAfterReindex) {
                    const std::string missed =
                        QStringLiteral("the upkeep did not happen in %1 s: %2 summaries saved, %3 reindexed")
                            .arg(upkeepTimeoutSeconds())
                            .arg(witness.summariesSaved)
                            .arg(witness.reindexed)
                            .toStdString();
                    state.SkipWithError(missed.c_str());
                }
            }
            // The window closes while the upkeep goes on (the summaries
            // after the first round, their reindexing, a cache write): the
            // tree, the controller and its parts end in this one turn.
            closedIndex = controller.vectorIndex();
            closingCpu = threadCpuMillis();
        }
        close.addCloseTurn(threadCpuMillis() - closingCpu);
        // What the closed workspace left running (the upkeep's tasks, the
        // cache write under way) ends here, not in the next open.
        const std::optional<double> afterClose = longestTurnUntilFreed(closedIndex);
        if (!afterClose)
            state.SkipWithError("the closed project's index was never freed");
        close.addAfterClose(afterClose.value_or(0));
    }
    // The rows after this one restore the pristine cache too.
    IndexCache::cacheWriters().waitForDone();
    writeCache(project.id, project.files);
    state.counters["gui_longest_stall_ms"] = benchmark::Counter(stalls, benchmark::Counter::kAvgIterations);
    state.counters["gui_longest_cpu_ms"] = benchmark::Counter(cpuStalls, benchmark::Counter::kAvgIterations);
    state.counters["after_open_stall_ms"] = benchmark::Counter(settleStalls, benchmark::Counter::kAvgIterations);
    state.counters["after_open_cpu_ms"] = benchmark::Counter(settleCpuStalls, benchmark::Counter::kAvgIterations);
    // What the longest gap after the open was made of.
    state.counters["after_open_gap_cpu_ms"] = benchmark::Counter(settleGapCpu, benchmark::Counter::kAvgIterations);
    state.counters["after_open_gap_waits"] = benchmark::Counter(settleGapWaits, benchmark::Counter::kAvgIterations);
    state.counters["after_open_gap_preempted"] =
        benchmark::Counter(settleGapPreemptions, benchmark::Counter::kAvgIterations);
    // The upkeep the after_open figures time: summaries saved and files
    // reindexed until the first cache write after a reindex, and how long that took.
    state.counters["after_open_summaries"] = benchmark::Counter(summariesSaved, benchmark::Counter::kAvgIterations);
    state.counters["after_open_reindexed"] = benchmark::Counter(reindexed, benchmark::Counter::kAvgIterations);
    state.counters["after_open_upkeep_s"] = benchmark::Counter(upkeepSeconds, benchmark::Counter::kAvgIterations);
    close.report(state);
}

void BM_OpenLargeProjectGuiStall(benchmark::State &state)
{
    openLargeProject(state, false);
}
BENCHMARK(BM_OpenLargeProjectGuiStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_OpenLargeProjectWithTreeGuiStall(benchmark::State &state)
{
    openLargeProject(state, true);
}
BENCHMARK(BM_OpenLargeProjectWithTreeGuiStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The window closed while the upkeep reindexes a file: the reindex has
// changed the restored index (copied it out of its file) and waits for its
// embeddings, held at the loopback backend until the close is over. The
// closing turn's GUI CPU, and the longest GUI turn after it until the closed
// project's index is freed (the reindex ends after its owner); the means and
// the longest of all iterations. The time is the closing turn's.
void closeLargeProjectDuringReindex(benchmark::State &state, bool withTree)
{
    application();
    const LargeProject &project = largeProject();
    test::TestBackend &backend = loopbackBackend();
    const QString post = QStringLiteral("POST");
    const QString embeddings = QStringLiteral("/v1/embeddings");
    CloseFigures close;
    for (auto _ : state) {
        IndexCache::cacheWriters().waitForDone();
        writeCache(project.id, project.files);
        QTemporaryDir storeDir;
        auto container = makeDoverazModelContainer(storeDir.filePath(QStringLiteral("store.sqlite")));
        std::weak_ptr<SemanticIndex> closedIndex;
        QElapsedTimer closing;
        double closingCpu = 0;
        {
            WorkspaceController controller(container->mainContext());
            std::unique_ptr<FileTreeView> tree;
            if (withTree) {
                tree = std::make_unique<FileTreeView>(controller);
                tree->resize(300, 800);
                tree->show();
                QCoreApplication::processEvents();
            }
            if (!openAndWait(controller, project)) {
                state.SkipWithError("the cache was not restored");
                break;
            }
            backend.holdReplies(post, embeddings);
            QVariantMap notice;
            notice.insert(QStringLiteral("url"), project.files.first());
            notice.insert(QStringLiteral("summary"), QStringLiteral("A struct named Thing."));
            controller.handleSummaryNotifications({notice});
            if (!turnUntil([&] { return backend.heldReplies(post, embeddings) > 0; })) {
                backend.releaseReplies(post, embeddings);
                state.SkipWithError("the reindex asked for no embeddings");
                break;
            }
            closedIndex = controller.vectorIndex();
            closing.start();
            closingCpu = threadCpuMillis();
        }
        close.addCloseTurn(threadCpuMillis() - closingCpu);
        state.SetIterationTime(double(closing.nsecsElapsed()) / 1e9);
        backend.releaseReplies(post, embeddings);
        const std::optional<double> afterClose = longestTurnUntilFreed(closedIndex);
        if (!afterClose) {
            state.SkipWithError("the closed project's index was never freed");
            break;
        }
        close.addAfterClose(*afterClose);
    }
    // The rows after this one restore the pristine cache too.
    IndexCache::cacheWriters().waitForDone();
    writeCache(project.id, project.files);
    close.report(state);
}

void BM_CloseLargeProjectDuringReindex(benchmark::State &state)
{
    closeLargeProjectDuringReindex(state, false);
}
BENCHMARK(BM_CloseLargeProjectDuringReindex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_CloseLargeProjectWithTreeDuringReindex(benchmark::State &state)
{
    closeLargeProjectDuringReindex(state, true);
}
BENCHMARK(BM_CloseLargeProjectWithTreeDuringReindex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The cache a restore reads: the large project's.
const QUuid &restoreCache()
{
    return largeProject().id;
}

QString cacheFile(const QString &name)
{
    return *IndexCache::cacheDirectory(restoreCache()) + QLatin1Char('/') + name;
}

// The first restore of a process takes the most: its map's 100,000 URLs land
// in memory the process never had (page faults); first_ms is that one.
void BM_RestoreCacheWhole(benchmark::State &state)
{
    application();
    restoreCache();
    double first = -1;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto index = IndexCache::loadCache(restoreCache());
        if (first < 0)
            first = double(timer.nsecsElapsed()) / 1e6;
        if (!index)
            state.SkipWithError("no cache");
        benchmark::DoNotOptimize(index);
    }
    state.counters["first_ms"] = first;
}
BENCHMARK(BM_RestoreCacheWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

// The restore as a project's open asks for it: trusted only for the project's
// folder and the vector length, so every file of the map is placed too.
void BM_RestoreCacheForProject(benchmark::State &state)
{
    application();
    const IndexCache::CacheRequirements required{cacheDimensions(), largeProject().path};
    for (auto _ : state) {
        auto index = IndexCache::loadCache(restoreCache(), QDateTime::currentDateTimeUtc(), required);
        if (!index || index->fileMap().size() != cacheVectors())
            state.SkipWithError("the cache was not restored");
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_RestoreCacheForProject)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreCacheMetadataRead(benchmark::State &state)
{
    application();
    restoreCache();
    for (auto _ : state) {
        QFile file(cacheFile(QStringLiteral("metadata.json")));
        file.open(QIODevice::ReadOnly);
        const IndexCacheMetadata metadata = IndexCacheMetadata::decode(file.readAll());
        benchmark::DoNotOptimize(metadata);
    }
}
BENCHMARK(BM_RestoreCacheMetadataRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// The checksums a restore verifies: the slices' side by side, as this
// version writes them, and the whole file's of caches written before (XXH3,
// and SHA-256 before that); and the one pass of a save, which works out the
// slices' and the whole file's.
enum class ChecksumRead { slices, wholeXxh3, wholeSha256, save };

void restoreChecksum(benchmark::State &state, ChecksumRead read)
{
    application();
    restoreCache();
    const qint64 dimensions = cacheDimensions();
    const QString path = cacheFile(QStringLiteral("index.usearch"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no index file");
        return;
    }
    const IndexCacheMetadata::IndexFile saved = IndexCacheMetadata::describeFile(path, dimensions);
    for (auto _ : state) {
        switch (read) {
        case ChecksumRead::slices: {
            const QStringList slices = IndexCacheMetadata::sliceDigests(file.handle(), path, file.size(),
                IndexCacheMetadata::checksumSliceBytes);
            if (slices != saved.sliceDigests)
                state.SkipWithError("the slices differ from the save's");
            break;
        }
        case ChecksumRead::wholeXxh3:
            if (IndexCacheMetadata::fileDigest(file.handle(), path, IndexCacheMetadata::Checksum::xxh3) != saved.digest)
                state.SkipWithError("the checksum differs from the save's");
            break;
        case ChecksumRead::wholeSha256:
            benchmark::DoNotOptimize(
                IndexCacheMetadata::fileDigest(file.handle(), path, IndexCacheMetadata::Checksum::sha256));
            break;
        case ChecksumRead::save:
            if (IndexCacheMetadata::describeFile(path, dimensions) != saved)
                state.SkipWithError("two passes differ");
            break;
        }
    }
}

void BM_RestoreCacheChecksum(benchmark::State &state)
{
    restoreChecksum(state, ChecksumRead::slices);
}
BENCHMARK(BM_RestoreCacheChecksum)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreCacheChecksumWholeXxh3(benchmark::State &state)
{
    restoreChecksum(state, ChecksumRead::wholeXxh3);
}
BENCHMARK(BM_RestoreCacheChecksumWholeXxh3)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreCacheChecksumSha256(benchmark::State &state)
{
    restoreChecksum(state, ChecksumRead::wholeSha256);
}
BENCHMARK(BM_RestoreCacheChecksumSha256)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveCacheChecksum(benchmark::State &state)
{
    restoreChecksum(state, ChecksumRead::save);
}
BENCHMARK(BM_SaveCacheChecksum)->Unit(benchmark::kMillisecond)->Iterations(3);

// The index file read in place, as a restore does, or copied into memory.
void restoreIndex(benchmark::State &state, bool inPlace)
{
    application();
    restoreCache();
    const auto dimensions = std::uint32_t(cacheDimensions());
    const std::string path = QFile::encodeName(cacheFile(QStringLiteral("index.usearch"))).toStdString();
    for (auto _ : state) {
        auto index = USearchIndex::make(USearchMetric::cos, dimensions, 32, USearchScalar::f32);
        if (inPlace)
            index->view(path);
        else
            index->load(path);
        benchmark::DoNotOptimize(index);
    }
}

void BM_RestoreCacheIndexView(benchmark::State &state)
{
    restoreIndex(state, true);
}
BENCHMARK(BM_RestoreCacheIndexView)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreCacheIndexLoad(benchmark::State &state)
{
    restoreIndex(state, false);
}
BENCHMARK(BM_RestoreCacheIndexLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// A chat's search (the GUI thread) while the upkeep works on a restored
// index on another thread: the first change, which copies the index out of
// its file, or a cache write of it. search_ms is the search's wall time,
// work_ms the other thread's. The first search of a restored index also reads
// its vectors' pages of the file in: without other work, it is the baseline.
enum class CacheWork { none, firstChange, save };

void searchBesideCacheWork(benchmark::State &state, CacheWork kind)
{
    application();
    const QUuid id = restoreCache();
    const std::vector<float> query = test::randomUnitVectors(1, std::uint32_t(cacheDimensions()), 3).front();
    double searchMs = 0;
    double workMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeCache(id, largeProject().files);
        const std::shared_ptr<SemanticIndex> index = IndexCache::loadCache(id);
        if (!index) {
            state.SkipWithError("no cache");
            break;
        }
        state.ResumeTiming();
        QElapsedTimer work;
        work.start();
        std::thread worker([&] {
            if (kind == CacheWork::save)
                IndexCache::saveCache(id, *index);
            else if (kind == CacheWork::firstChange)
                index->reserve(std::uint32_t(cacheVectors() + 1));
        });
        // Well inside the work, which takes seconds at this size.
        QThread::msleep(50);
        QElapsedTimer search;
        search.start();
        benchmark::DoNotOptimize(index->nearest(query, 50));
        searchMs += double(search.nsecsElapsed()) / 1e6;
        worker.join();
        workMs += double(work.nsecsElapsed()) / 1e6;
    }
    state.counters["search_ms"] = benchmark::Counter(searchMs, benchmark::Counter::kAvgIterations);
    state.counters["work_ms"] = benchmark::Counter(workMs, benchmark::Counter::kAvgIterations);
}

void BM_SearchAfterRestore(benchmark::State &state)
{
    searchBesideCacheWork(state, CacheWork::none);
}
BENCHMARK(BM_SearchAfterRestore)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchDuringFirstChange(benchmark::State &state)
{
    searchBesideCacheWork(state, CacheWork::firstChange);
}
BENCHMARK(BM_SearchDuringFirstChange)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchDuringCacheWrite(benchmark::State &state)
{
    searchBesideCacheWork(state, CacheWork::save);
}
BENCHMARK(BM_SearchDuringCacheWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

// 200 notices in one window against a loopback backend: how many cache
// writes follow, and the GUI thread's longest stall meanwhile.
void BM_SummaryBatchOf200(benchmark::State &state)
{
    application();
    const LargeProject &project = largeProject();
    loopbackBackend();
    double writes = 0;
    double stalls = 0;
    double cpuStalls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh cache again: the batch rewrites it.
        writeCache(project.id, project.files);
        QTemporaryDir storeDir;
        auto container = makeDoverazModelContainer(storeDir.filePath(QStringLiteral("store.sqlite")));
        {
            WorkspaceController controller(container->mainContext());
            QEventLoop loop;
            QObject::connect(&controller, &WorkspaceController::projectOpenEnded, &loop, &QEventLoop::quit);
            controller.openFolder(project.url);
            loop.exec();
            QList<QVariantMap> notices;
            for (int i = 0; i < 200; ++i) {
                QVariantMap notice;
                notice.insert(QStringLiteral("url"), project.files.at(i * 397));
                notice.insert(QStringLiteral("summary"), QStringLiteral("Summary %1 of a thing.").arg(i));
                notices.append(notice);
            }
            Console::Capture console;
            state.ResumeTiming();
            StallMeter meter;
            controller.handleSummaryNotifications(notices);
            // Done when the last file's line is out and the writes have settled.
            const QString last = QStringLiteral("🔄 Reindexed ") + project.files.at(199 * 397).fileName()
                + QStringLiteral(" with new LLM summary.");
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (console.contains(last))
                    loop.quit();
            });
            poll.start(20);
            loop.exec();
            stalls += meter.longestMillis();
            cpuStalls += meter.longestCpuMillis();
            state.PauseTiming();
            QTimer settle;
            settle.setSingleShot(true);
            QObject::connect(&settle, &QTimer::timeout, &loop, &QEventLoop::quit);
            settle.start(3000);
            loop.exec();
            int saved = 0;
            for (const QString &line : console.lines())
                saved += line.startsWith(QStringLiteral("✅ Saved semantic index cache for project ")) ? 1 : 0;
            writes += saved;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["cache_writes"] = benchmark::Counter(writes, benchmark::Counter::kAvgIterations);
    state.counters["gui_longest_stall_ms"] = benchmark::Counter(stalls, benchmark::Counter::kAvgIterations);
    state.counters["gui_longest_cpu_ms"] = benchmark::Counter(cpuStalls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SummaryBatchOf200)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
