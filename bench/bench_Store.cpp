// The store under a project-sized load: 10,000 ProjectFile inserts written by
// one save (one transaction), and a lookup by urlString (a UNIQUE index) among them.
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace doveraz;

namespace {

constexpr int fileCount = 10000;

// Qt's SQL drivers and timers want an application object.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_Store";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

QString fileUrl(int i)
{
    return QStringLiteral("file:///bench/project/Sources/File%1.swift").arg(i);
}

void insertFiles(ModelContext &context, Project *project)
{
    for (int i = 0; i < fileCount; ++i) {
        auto *file = new ProjectFile(QUuid::createUuid(), QStringLiteral("File%1.swift").arg(i), fileUrl(i),
                                     std::nullopt);
        file->setParent(project);
    }
    context.save();
}

void BM_SaveTenThousandFiles(benchmark::State &state)
{
    ensureApplication();
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        auto container = makeDoverazModelContainer(dir->filePath("store.sqlite"));
        auto context = std::make_unique<ModelContext>(*container);
        auto *project = new Project(QUuid::createUuid(), "bench", "file:///bench/project/");
        context->insert(project);
        context->save();
        state.ResumeTiming();

        insertFiles(*context, project);

        // Teardown stays out of the timing.
        state.PauseTiming();
        context.reset();
        container.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fileCount);
}
BENCHMARK(BM_SaveTenThousandFiles)->Unit(benchmark::kMillisecond);

void BM_FetchFileByUrlString(benchmark::State &state)
{
    ensureApplication();
    QTemporaryDir dir;
    auto container = makeDoverazModelContainer(dir.filePath("store.sqlite"));
    {
        ModelContext writer(*container);
        auto *project = new Project(QUuid::createUuid(), "bench", "file:///bench/project/");
        writer.insert(project);
        insertFiles(writer, project);
    }
    ModelContext context(*container);
    int i = 0;
    for (auto _ : state) {
        const FetchDescriptor lookup{Predicate::field("urlString") == fileUrl((i++ * 7919) % fileCount), {}, 1};
        const QList<ProjectFile *> found = context.fetch<ProjectFile>(lookup);
        if (found.size() != 1)
            state.SkipWithError("file not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FetchFileByUrlString)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
