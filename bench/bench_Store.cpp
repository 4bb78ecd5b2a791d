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

// One small save on this thread (the window's, in the application), as an
// autosave makes: on the main context, whose commit leaves its sync to the
// store's checkpoint thread, and on a context of its own, which syncs before
// its save returns (what the main context did before). A save left pending
// while the checkpoint restarts the log is waited for outside the timing.
void BM_SaveOneProject(benchmark::State &state)
{
    ensureApplication();
    const bool onMainContext = state.range(0) == 1;
    QTemporaryDir dir;
    auto container = makeDoverazModelContainer(dir.filePath("store.sqlite"));
    std::unique_ptr<ModelContext> own;
    ModelContext *context = &container->mainContext();
    if (!onMainContext) {
        own = std::make_unique<ModelContext>(*container);
        context = own.get();
    }
    context->setAutosaveEnabled(false);
    int saved = 0;
    int deferred = 0;
    for (auto _ : state) {
        ++saved;
        context->insert(new Project(QUuid::createUuid(), QString::number(saved),
                                    QStringLiteral("file:///bench/%1/").arg(saved)));
        if (!context->save()) {
            state.PauseTiming();
            ++deferred;
            while (context->hasChanges())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            state.ResumeTiming();
        }
    }
    if (context->fetch<Project>().size() != saved)
        state.SkipWithError("a save was lost");
    state.counters["deferred"] = deferred;
    own.reset();
}
BENCHMARK(BM_SaveOneProject)->ArgName("main_context")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
