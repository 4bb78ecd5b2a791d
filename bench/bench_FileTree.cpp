// The workspace's file tree at project size, run by hand:
//  - building the tree of a 100,000-file project (1,000 folders in two
//    levels), made once per run in a temporary folder, beside `find` listing
//    the same folder in the same run (read the ratio of the two times);
//  - the GUI thread's share of a rebuild: the sidebar taking the new tree
//    (model swap, open folders and selection restored) and its first paint;
//  - a screen of rows carrying tags, 200 tags over 10,000 tag links, painted,
//    and the file-to-tags map rebuilt after the tag query changed.
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/FileItem.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Workspace/FileTreeModel.h"
#include "Doveraz/Workspace/FileTreeView.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/LiveQuery.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "TurnTiming.h"
#include "WidgetBenchmarkMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

using namespace doveraz;

namespace {

const QTemporaryDir &largeProject()
{
    static const auto dir = [] {
        auto made = std::make_unique<QTemporaryDir>();
        for (int top = 0; top < 10; ++top) {
            for (int sub = 0; sub < 100; ++sub) {
                const QString folder = QStringLiteral("%1/Module%2/Part%3").arg(made->path()).arg(top).arg(sub);
                QDir().mkpath(folder);
                for (int file = 0; file < 100; ++file) {
                    QFile f(QStringLiteral("%1/File%2.swift").arg(folder).arg(file));
                    f.open(QIODevice::WriteOnly);
                }
            }
        }
        return made;
    }();
    return *dir;
}

// Every node's path made, as `find` prints them: what the tree leaves until
// a row or the index asks.
qsizetype makeEveryPath(const FileItem &item)
{
    qsizetype units = item.localPath().size();
    if (item.children) {
        for (const FileItem &child : *item.children)
            units += makeEveryPath(child);
    }
    return units;
}

qsizetype countFiles(const FileItem &item)
{
    if (!item.children)
        return 1;
    qsizetype count = 0;
    for (const FileItem &child : *item.children)
        count += countFiles(child);
    return count;
}

void runFind(benchmark::State &state, const QString &root)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {root});
    if (!find.waitForFinished(-1) || find.exitCode() != 0)
        state.SkipWithError("find failed");
}

double processCpuMillis()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The tree beside `find` over the same folder, the two taking turns at going
// first; find_ratio is the median of the tree's time over find's, with the
// lowest and highest of the rounds' own ratios beside it. The tree's CPU time
// is this process's (find's is its own). The tree is freed after the round,
// untimed: the workspace frees a replaced tree on a worker, off the path
// from the disk to the new rows. A node makes its path and URL when asked;
// paths_ms is what making every one of them, as `find` prints them, would
// add to tree_ms (outside the ratio).
void BM_FileTreeOf100000Files(benchmark::State &state)
{
    const QUrl root = QUrl::fromLocalFile(largeProject().path() + QLatin1Char('/'));
    std::vector<double> treeCpu;
    std::vector<double> paths;
    bench::TimedAgainstTool timed;
    std::optional<FileItem> built;
    const auto buildTree = [&] {
        const double start = processCpuMillis();
        built.emplace(root);
        treeCpu.push_back(processCpuMillis() - start);
    };
    const auto listWithFind = [&] { runFind(state, largeProject().path()); };
    for (auto _ : state) {
        state.SetIterationTime(timed.round(buildTree, listWithFind) / 1000);
        state.PauseTiming();
        if (countFiles(*built) != 100000)
            state.SkipWithError("unexpected tree");
        QElapsedTimer pathTimer;
        pathTimer.start();
        benchmark::DoNotOptimize(makeEveryPath(*built));
        paths.push_back(double(pathTimer.nsecsElapsed()) / 1e6);
        built.reset();
        state.ResumeTiming();
    }
    using bench::median;
    state.counters["tree_ms"] = median(timed.ours);
    state.counters["tree_cpu_ms"] = median(treeCpu);
    state.counters["paths_ms"] = median(paths);
    state.counters["find_ms"] = median(timed.tool);
    state.counters["find_ratio"] = timed.ratio();
    state.counters["find_ratio_min"] = timed.lowestRatio();
    state.counters["find_ratio_max"] = timed.highestRatio();
    // The process's first build, on memory it has not used yet.
    state.counters["first_ratio"] = timed.ratios.empty() ? 0 : timed.ratios.front();
}
BENCHMARK(BM_FileTreeOf100000Files)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

// The control for the ratio above: `find` against itself, timed the same way.
// Its spread is what the machine alone does to a ratio.
void BM_FindAgainstFindOf100000Files(benchmark::State &state)
{
    bench::TimedAgainstTool timed;
    const auto listWithFind = [&] { runFind(state, largeProject().path()); };
    for (auto _ : state)
        state.SetIterationTime(timed.round(listWithFind, listWithFind) / 1000);
    state.counters["find_ratio"] = timed.ratio();
    state.counters["find_ratio_min"] = timed.lowestRatio();
    state.counters["find_ratio_max"] = timed.highestRatio();
}
BENCHMARK(BM_FindAgainstFindOf100000Files)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

// The build alone: in the workspace the old tree is freed on a worker after
// the swap, off the path from the disk to the new rows.
void BM_FileTreeOf100000FilesBuildOnly(benchmark::State &state)
{
    const QUrl root = QUrl::fromLocalFile(largeProject().path() + QLatin1Char('/'));
    for (auto _ : state) {
        auto tree = std::make_unique<FileItem>(root);
        state.PauseTiming();
        if (countFiles(*tree) != 100000)
            state.SkipWithError("unexpected tree");
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FileTreeOf100000FilesBuildOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The standard tool over the same tree, its output thrown away.
void BM_FindOf100000Files(benchmark::State &state)
{
    const QString root = largeProject().path();
    for (auto _ : state)
        runFind(state, root);
}
BENCHMARK(BM_FindOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// A store and a controller with no project open: the sidebar is shown trees directly.
struct Sidebar
{
    QTemporaryDir storeDir;
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(storeDir.filePath(QStringLiteral("store.sqlite")));
    std::unique_ptr<WorkspaceController> controller = std::make_unique<WorkspaceController>(container->mainContext());
    std::unique_ptr<FileTreeView> view = std::make_unique<FileTreeView>(*controller);

    explicit Sidebar(QSize size)
    {
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
    }
    ~Sidebar()
    {
        view.reset();
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// A rebuild as a chat edit causes one: the same project, a new tree, three
// folders open and a file selected, then the first paint of the new rows.
void BM_SidebarTakesANew100000FileTree(benchmark::State &state)
{
    const QUrl root = QUrl::fromLocalFile(largeProject().path() + QLatin1Char('/'));
    // Two trees of the same folder, so every swap is to a tree the view has not seen.
    const FileItem trees[2] = {FileItem(root), FileItem(root)};
    Sidebar sidebar(QSize(400, 800));
    FileTreeView &view = *sidebar.view;
    view.showTree(trees[0]);
    const QString module = largeProject().path() + QStringLiteral("/Module0/");
    view.expand(view.fileTreeModel()->indexForUrl(QUrl::fromLocalFile(module)));
    view.expand(view.fileTreeModel()->indexForUrl(QUrl::fromLocalFile(module + QStringLiteral("Part0/"))));
    sidebar.controller->setSelection(QUrl::fromLocalFile(module + QStringLiteral("Part0/File5.swift")));

    double swapSeconds = 0;
    double paintSeconds = 0;
    int turn = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        view.showTree(trees[++turn % 2]);
        const qint64 swapped = timer.nsecsElapsed();
        view.viewport()->repaint();
        const qint64 painted = timer.nsecsElapsed();
        swapSeconds += double(swapped) / 1e9;
        paintSeconds += double(painted - swapped) / 1e9;
        state.SetIterationTime(double(painted) / 1e9);
    }
    if (!view.isExpanded(view.fileTreeModel()->indexForUrl(QUrl::fromLocalFile(module + QStringLiteral("Part0/")))))
        state.SkipWithError("open folders were lost");
    state.counters["swap_ms"] = benchmark::Counter(swapSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["paint_ms"] = benchmark::Counter(paintSeconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SidebarTakesANew100000FileTree)->Unit(benchmark::kMillisecond)->UseManualTime();

constexpr int taggedFiles = 1000;
constexpr int tagCount = 200;
constexpr int tagsPerFile = 10; // 10,000 links

// One folder of taggedFiles files, each with tagsPerFile of the tagCount tags.
struct TaggedProject
{
    QTemporaryDir folder;
    Sidebar sidebar{QSize(1400, 900)};

    TaggedProject()
    {
        QList<ProjectFile *> records;
        ModelContext &context = sidebar.controller->modelContext();
        for (int i = 0; i < taggedFiles; ++i) {
            const QString path = folder.filePath(QStringLiteral("File%1.swift").arg(i, 4, 10, QLatin1Char('0')));
            QFile(path).open(QIODevice::WriteOnly);
            auto *record = new ProjectFile(QUuid::createUuid(), QFileInfo(path).fileName(),
                urlString(QUrl::fromLocalFile(path)), std::nullopt);
            context.insert(record);
            records.append(record);
        }
        QList<FileTag *> tags;
        for (int t = 0; t < tagCount; ++t) {
            auto *tag = new FileTag(QStringLiteral("tag%1").arg(t));
            context.insert(tag);
            tags.append(tag);
        }
        QList<QList<ProjectFile *>> files(tagCount);
        for (int i = 0; i < taggedFiles; ++i)
            for (int k = 0; k < tagsPerFile; ++k)
                files[(i + k * (tagCount / tagsPerFile)) % tagCount].append(records[i]);
        for (int t = 0; t < tagCount; ++t)
            tags[t]->setFiles(files[t]);
        context.save();
        sidebar.view->showTree(FileItem(QUrl::fromLocalFile(folder.path() + QLatin1Char('/'))));
    }
};

TaggedProject &taggedProject()
{
    static TaggedProject project;
    return project;
}

void BM_ScreenOfTaggedRowsPainted(benchmark::State &state)
{
    FileTreeView &view = *taggedProject().sidebar.view;
    for (auto _ : state)
        view.viewport()->repaint();
    const QModelIndex first = view.fileTreeModel()->index(0, 0, view.fileTreeModel()->index(0, 0));
    state.counters["chips_per_row"] = double(view.fileTreeModel()->tags(first.data(FileTreeModel::UrlRole).toUrl()).size());
}
BENCHMARK(BM_ScreenOfTaggedRowsPainted)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one change of the tag query costs: the refetch and the map behind the rows.
void BM_TagMapRebuiltAfterAQueryChange(benchmark::State &state)
{
    WorkspaceController &controller = *taggedProject().sidebar.controller;
    for (auto _ : state)
        controller.allTags().refetch();
}
BENCHMARK(BM_TagMapRebuiltAfterAQueryChange)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
