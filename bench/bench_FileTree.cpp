// Building the file tree of a 100,000-file project (1,000 folders in two
// levels), made once per run in a temporary folder, beside `find` listing the
// same folder in the same run (read the ratio of the two times).
#include "Doveraz/Workspace/FileItem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

qsizetype countFiles(const FileItem &item)
{
    if (!item.children)
        return 1;
    qsizetype count = 0;
    for (const FileItem &child : *item.children)
        count += countFiles(child);
    return count;
}

void BM_FileTreeOf100000Files(benchmark::State &state)
{
    const QUrl root = QUrl::fromLocalFile(largeProject().path() + QLatin1Char('/'));
    for (auto _ : state) {
        const FileItem tree(root);
        benchmark::DoNotOptimize(tree);
        if (countFiles(tree) != 100000)
            state.SkipWithError("unexpected tree");
    }
}
BENCHMARK(BM_FileTreeOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// The standard tool over the same tree, its output thrown away.
void BM_FindOf100000Files(benchmark::State &state)
{
    const QString root = largeProject().path();
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root});
        if (!find.waitForFinished(-1) || find.exitCode() != 0)
            state.SkipWithError("find failed");
    }
}
BENCHMARK(BM_FindOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
