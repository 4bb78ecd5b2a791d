// The workspace at project size, run by hand:
//   - opening a 100,000-file project (restored from its cache): the longest
//     the GUI event loop went without running a 1 ms timer;
//   - restoring a fresh cache of DOVERAZ_BENCH_VECTORS vectors of
//     DOVERAZ_BENCH_DIMS floats (100,000 x 1536 unless set), whole and by
//     step: metadata read, checksum, index load;
//   - a batch of 200 summary notices against the loopback backend: cache
//     writes made and GUI stalls.
// Folders and caches are made once per run below a temporary folder.
#include "Doveraz/Index/IndexCacheMetadata.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/USearchIndex.h"
#include "Doveraz/Model/DoverazModelContainer.h"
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
#include "support/WaitFor.h"

#include "bench/StallMeter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace doveraz;
using doveraz::bench::StallMeter;

namespace {

constexpr int projectFiles = 100000;

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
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

QApplication &application()
{
    isolate();
    static int argc = 1;
    static char name[] = "bench_Workspace";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// A fresh cache for the id: one vector per key, keys spread over the files.
void writeCache(const QUuid &id, const QList<QUrl> &files, int vectors, int dimensions)
{
    auto index = USearchIndex::make(USearchMetric::cos, std::uint32_t(dimensions), 32, USearchScalar::f32);
    index->reserve(std::uint32_t(vectors));
    std::mt19937_64 random(7);
    SemanticIndex::FileMap map;
    for (int key = 0; key < vectors; ++key) {
        const std::vector<float> vector = test::randomUnitVector(random, std::uint32_t(dimensions));
        index->add(std::uint64_t(key), vector);
        map.insert(key, files.at(key % files.size()));
    }
    SemanticVectorStore::saveCache(id, SemanticIndex(std::move(index), map), QStringLiteral("text-embedding-3-large"));
}

int cacheVectors()
{
    return environmentNumber("DOVERAZ_BENCH_VECTORS", 100000);
}

int cacheDimensions()
{
    return environmentNumber("DOVERAZ_BENCH_DIMS", 1536);
}

// 100,000 files in 1,000 folders, a configuration with an id, and a fresh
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
        made.path = scratch().filePath(QStringLiteral("Large"));
        for (int top = 0; top < 10; ++top) {
            for (int sub = 0; sub < 100; ++sub) {
                const QString folder = QStringLiteral("%1/Module%2/Part%3").arg(made.path).arg(top).arg(sub);
                QDir().mkpath(folder);
                for (int file = 0; file < projectFiles / 1000; ++file) {
                    const QString filePath = QStringLiteral("%1/File%2.swift").arg(folder).arg(file);
                    QFile f(filePath);
                    f.open(QIODevice::WriteOnly);
                    f.write("struct Thing {}\n");
                    made.files.append(QUrl::fromLocalFile(filePath));
                }
            }
        }
        QFile config(made.path + QStringLiteral("/vederuv-avozir.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("{\"combined\":false,\"projects\":[],\"id\":\"%1\"}").arg(uuidText(made.id)).toUtf8());
        config.close();
        made.url = fileUrl(made.path);
        writeCache(made.id, made.files, cacheVectors(), cacheDimensions());
        return made;
    }();
    return project;
}

void BM_OpenLargeProjectGuiStall(benchmark::State &state)
{
    application();
    const LargeProject &project = largeProject();
    double stalls = 0;
    double settleStalls = 0;
    for (auto _ : state) {
        QTemporaryDir storeDir;
        auto container = makeDoverazModelContainer(storeDir.filePath(QStringLiteral("store.sqlite")));
        double longest = 0;
        {
            WorkspaceController controller(container->mainContext());
            QElapsedTimer total;
            total.start();
            QEventLoop loop;
            QObject::connect(&controller, &WorkspaceController::projectOpenEnded, &loop, &QEventLoop::quit);
            StallMeter meter;
            controller.openFolder(project.url);
            loop.exec();
            longest = meter.longestMillis();
            state.SetIterationTime(total.nsecsElapsed() / 1e9);
            // The background recording of 100,000 files reaches the window's context too.
            StallMeter settleMeter;
            QTimer settle;
            settle.setSingleShot(true);
            QObject::connect(&settle, &QTimer::timeout, &loop, &QEventLoop::quit);
            settle.start(5000);
            loop.exec();
            settleStalls += settleMeter.longestMillis();
            if (!controller.vectorIndex() || controller.vectorMap().size() != cacheVectors())
                state.SkipWithError("the cache was not restored");
        }
        stalls += longest;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["gui_longest_stall_ms"] = benchmark::Counter(stalls, benchmark::Counter::kAvgIterations);
    state.counters["after_open_stall_ms"] = benchmark::Counter(settleStalls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenLargeProjectGuiStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The cache a restore reads: the large project's.
const QUuid &restoreCache()
{
    return largeProject().id;
}

QString cacheFile(const QString &name)
{
    return *SemanticVectorStore::cacheDirectory(restoreCache()) + QLatin1Char('/') + name;
}

void BM_RestoreCacheWhole(benchmark::State &state)
{
    application();
    restoreCache();
    for (auto _ : state) {
        auto index = SemanticVectorStore::loadCache(restoreCache());
        if (!index)
            state.SkipWithError("no cache");
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_RestoreCacheWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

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

void BM_RestoreCacheChecksum(benchmark::State &state)
{
    application();
    restoreCache();
    const qint64 dimensions = cacheDimensions();
    for (auto _ : state) {
        const auto described = IndexCacheMetadata::describeFile(cacheFile(QStringLiteral("index.usearch")), dimensions);
        benchmark::DoNotOptimize(described);
    }
}
BENCHMARK(BM_RestoreCacheChecksum)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreCacheIndexLoad(benchmark::State &state)
{
    application();
    restoreCache();
    const auto dimensions = std::uint32_t(cacheDimensions());
    const std::string path = QFile::encodeName(cacheFile(QStringLiteral("index.usearch"))).toStdString();
    for (auto _ : state) {
        auto index = USearchIndex::make(USearchMetric::cos, dimensions, 32, USearchScalar::f32);
        index->load(path);
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_RestoreCacheIndexLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// 200 notices in one window against a loopback backend: how many cache
// writes follow, and the GUI thread's longest stall meanwhile.
void BM_SummaryBatchOf200(benchmark::State &state)
{
    application();
    const LargeProject &project = largeProject();
    static test::TestBackend backend;
    if (!backend.isRunning()) {
        backend.start();
        CredentialStore::setShared(std::make_shared<InMemoryCredentialStore>());
        test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-bench"));
    }
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), backend.baseUrl());
    double writes = 0;
    double stalls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh cache again: the batch rewrites it.
        writeCache(project.id, project.files, cacheVectors(), cacheDimensions());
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
}
BENCHMARK(BM_SummaryBatchOf200)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
