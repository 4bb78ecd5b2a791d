// Selecting and chunking a 10,000-file project: chunk() over texts already in
// memory, and the whole selection (filters, reads, chunks) over files on disk.
// Both report bytes per second; the selection also reports the process's peak
// resident memory and the size of the chunk texts it holds at the end.
//
// The files are made once per run in a temporary folder: 10,000 source files
// of 20 to 1,200 lines (about 120 MB in all), every fifth long enough to be
// cut into windows.
#include "Doveraz/Index/IndexFileSelection.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/FileItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

#include <sys/resource.h>

using namespace doveraz;

namespace {

constexpr int fileCount = 10000;

QString sourceText(std::mt19937 &random)
{
    std::uniform_int_distribution<int> shortFile(20, 380);
    std::uniform_int_distribution<int> longFile(401, 1200);
    const int lines = random() % 5 == 0 ? longFile(random) : shortFile(random);
    QString text;
    text.reserve(lines * 40);
    for (int line = 0; line < lines; ++line)
        text += QStringLiteral("    let value%1 = compute(input: %1, scale: 0.5) // step\n").arg(line);
    return text;
}

struct Corpus
{
    QTemporaryDir dir;
    QStringList texts;
    QList<QUrl> urls;
    qint64 bytes = 0;
};

const Corpus &corpus()
{
    static const auto made = [] {
        auto corpus = std::make_unique<Corpus>();
        std::mt19937 random(42);
        for (int i = 0; i < fileCount; ++i) {
            const QString folder = QStringLiteral("%1/Module%2").arg(corpus->dir.path()).arg(i / 100);
            QDir().mkpath(folder);
            const QString path = QStringLiteral("%1/File%2.swift").arg(folder).arg(i);
            const QString text = sourceText(random);
            const QByteArray bytes = text.toUtf8();
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            corpus->texts << text;
            corpus->urls << QUrl::fromLocalFile(path);
            corpus->bytes += bytes.size();
        }
        return corpus;
    }();
    return *made;
}

double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void BM_Chunk(benchmark::State &state)
{
    const Corpus &files = corpus();
    for (auto _ : state) {
        qsizetype chunks = 0;
        for (int i = 0; i < fileCount; ++i)
            chunks += IndexFileSelection::chunk(files.texts[i], files.urls[i]).size();
        benchmark::DoNotOptimize(chunks);
    }
    state.SetBytesProcessed(state.iterations() * files.bytes);
}
BENCHMARK(BM_Chunk)->Unit(benchmark::kMillisecond);

void BM_PrepareFileChunks(benchmark::State &state)
{
    const Corpus &files = corpus();
    const FileItem root(QUrl::fromLocalFile(files.dir.path() + QLatin1Char('/')));
    qint64 heldBytes = 0;
    for (auto _ : state) {
        const auto prepared = IndexFileSelection::prepareFileChunks(root, {}, {});
        heldBytes = 0;
        for (const auto &file : prepared.files) {
            for (const auto &chunk : file.chunks)
                heldBytes += chunk.text.size() * qint64(sizeof(QChar));
        }
        benchmark::DoNotOptimize(prepared.chunkTotal);
    }
    state.SetBytesProcessed(state.iterations() * files.bytes);
    state.counters["peak_rss_MB"] = peakResidentMB();
    state.counters["chunk_text_MB"] = double(heldBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PrepareFileChunks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
