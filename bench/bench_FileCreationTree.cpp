// The file-creation sheet's project tree at project size, run by hand:
//  - building the tree of a project of 10,000 files (100 folders of 100)
//    that also holds a node_modules folder of 100,000 entries, beside the
//    same project without node_modules (the two times should match: the
//    folder is never listed);
//  - the whole rebuild of the column, from rebuild() to rebuilt() (worker
//    build, hop back, model swap, selection and open folders restored), with
//    the GUI thread's longest stall meanwhile (average and worst iteration).
#include "Doveraz/Generators/FileCreationTree.h"
#include "Doveraz/Generators/FileNode.h"
#include "StallMeter.h"
#include "WidgetBenchmarkMain.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <memory>

using namespace doveraz;

namespace {

constexpr int folders = 100;
constexpr int filesPerFolder = 100;
constexpr int moduleFolders = 100;
constexpr int filesPerModule = 1000;

void touch(const QString &path)
{
    QFile(path).open(QIODevice::WriteOnly);
}

std::unique_ptr<QTemporaryDir> makeProject(bool withNodeModules)
{
    auto dir = std::make_unique<QTemporaryDir>();
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("%1/Sources/Feature%2").arg(dir->path()).arg(f);
        QDir().mkpath(folder);
        for (int file = 0; file < filesPerFolder; ++file)
            touch(QStringLiteral("%1/View%2.js").arg(folder).arg(file));
    }
    if (withNodeModules) {
        for (int m = 0; m < moduleFolders; ++m) {
            const QString module = QStringLiteral("%1/node_modules/package%2").arg(dir->path()).arg(m);
            QDir().mkpath(module);
            for (int file = 0; file < filesPerModule - 1; ++file)
                touch(QStringLiteral("%1/index%2.js").arg(module).arg(file));
        }
    }
    return dir;
}

const QTemporaryDir &projectWithNodeModules()
{
    static const auto dir = makeProject(true);
    return *dir;
}

const QTemporaryDir &projectWithoutNodeModules()
{
    static const auto dir = makeProject(false);
    return *dir;
}

QUrl rootOf(const QTemporaryDir &dir)
{
    return QUrl::fromLocalFile(dir.path() + QLatin1Char('/'));
}

// Nodes below the level; false when a node_modules node is among them.
bool countNodes(const QList<FileNode> &level, qsizetype &count)
{
    for (const FileNode &node : level) {
        if (node.name == QLatin1String("node_modules"))
            return false;
        ++count;
        if (node.children && !countNodes(*node.children, count))
            return false;
    }
    return true;
}

QList<PendingFileRequest> queue(const QUrl &root)
{
    QList<PendingFileRequest> requests;
    for (int i = 0; i < 20; ++i) {
        PendingFileRequest request;
        request.name = QStringLiteral("New%1.js").arg(i);
        request.folderURL = root.resolved(QUrl(QStringLiteral("Sources/Feature%1/").arg(i)));
        requests.append(request);
    }
    return requests;
}

void buildTree(benchmark::State &state, const QTemporaryDir &project)
{
    const QUrl root = rootOf(project);
    const QList<PendingFileRequest> requests = queue(root);
    for (auto _ : state) {
        const QList<FileNode> tree = buildFileTree(root, requests, fileNameCollator());
        state.PauseTiming();
        qsizetype count = 0;
        if (!countNodes(tree, count) || count != 1 + folders + folders * filesPerFolder + requests.size())
            state.SkipWithError("unexpected tree");
        state.ResumeTiming();
    }
}

void BM_BuildFileTreeBesideNodeModules(benchmark::State &state)
{
    buildTree(state, projectWithNodeModules());
}
BENCHMARK(BM_BuildFileTreeBesideNodeModules)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildFileTreeWithoutNodeModules(benchmark::State &state)
{
    buildTree(state, projectWithoutNodeModules());
}
BENCHMARK(BM_BuildFileTreeWithoutNodeModules)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the user waits for after queuing a file: the column shown again, with
// two folders open and a queued file selected.
void BM_FileCreationTreeRebuild(benchmark::State &state)
{
    const QUrl root = rootOf(projectWithNodeModules());
    const QUrl initial = root.resolved(QUrl(QStringLiteral("Sources/Feature3/")));
    FileCreationTree tree(root, initial);
    tree.resize(260, 800);
    tree.show();
    QEventLoop loop;
    QObject::connect(&tree, &FileCreationTree::rebuilt, &loop, &QEventLoop::quit);
    QList<PendingFileRequest> requests = queue(root);
    tree.rebuild(requests);
    loop.exec();

    double longestStall = 0;
    double stallSum = 0;
    for (auto _ : state) {
        // Alternate the queue's length, as adding and removing do.
        if (requests.size() > 20)
            requests.removeLast();
        else
            requests.append(queue(root).first());
        bench::StallMeter stall;
        tree.rebuild(requests);
        loop.exec();
        longestStall = std::max(longestStall, stall.longestMillis());
        stallSum += stall.longestMillis();
    }
    if (tree.selection() != QSet<QUrl>({initial}))
        state.SkipWithError("selection lost");
    // The CPU column is the GUI thread's own time; stalls also count the
    // time the thread waited for a core on a loaded machine.
    state.counters["gui_stall_avg_ms"] = benchmark::Counter(stallSum, benchmark::Counter::kAvgIterations);
    state.counters["gui_stall_max_ms"] = longestStall;
}
BENCHMARK(BM_FileCreationTreeRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
