// The file indexer over a project of 10,000 files: the first run records them
// all, a second run over the same list finds nothing new.
#include "Doveraz/Index/ProjectFileIndexer.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace doveraz;

namespace {

constexpr int fileCount = 10000;
const QString projectUrl = QStringLiteral("file:///bench/project/");

// The indexer's futures and Qt's SQL drivers want an application object.
void ensureApplication()
{
    // Static, because QCoreApplication keeps a reference to argc and uses the argv data for as
    // long as it lives.
    static int argc = 1;
    static char name[] = "bench_ProjectFileIndexer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

QList<QUrl> projectFiles()
{
    QList<QUrl> urls;
    urls.reserve(fileCount);
    // The file number is unique, so no URL repeats; the modulo spreads the files over 50 modules
    // of 200 each: i = 123 gives Module23/File123.swift.
    for (int i = 0; i < fileCount; ++i)
        urls.append(QUrl(projectUrl + QStringLiteral("Sources/Module%1/File%2.swift").arg(i % 50).arg(i)));
    return urls;
}

void indexOnce(ModelContainer &container, const QList<QUrl> &urls)
{
    ProjectFileIndexer indexer(container);
    test::waitFor(indexer.index(projectUrl, QStringLiteral("bench"), urls));
}

void BM_IndexNewProject(benchmark::State &state)
{
    ensureApplication();
    const QList<QUrl> urls = projectFiles();
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets an empty store; with a shared one, only the first would record new
        // files.
        auto dir = std::make_unique<QTemporaryDir>();
        auto container = makeDoverazModelContainer(dir->filePath(QStringLiteral("store.sqlite")));
        state.ResumeTiming();

        indexOnce(*container, urls);

        state.PauseTiming();
        // The container goes before the folder that holds its store file, as QTemporaryDir deletes
        // the folder when destroyed.
        container.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fileCount);
}
// Wall time, so that time spent waiting on the indexer's future counts too.
BENCHMARK(BM_IndexNewProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReindexUnchangedProject(benchmark::State &state)
{
    ensureApplication();
    const QList<QUrl> urls = projectFiles();
    QTemporaryDir dir;
    auto container = makeDoverazModelContainer(dir.filePath(QStringLiteral("store.sqlite")));
    // Fills the store outside the timed loop, so every timed run meets only URLs already recorded.
    indexOnce(*container, urls);
    for (auto _ : state)
        indexOnce(*container, urls);
    state.SetItemsProcessed(state.iterations() * fileCount);
}
BENCHMARK(BM_ReindexUnchangedProject)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
