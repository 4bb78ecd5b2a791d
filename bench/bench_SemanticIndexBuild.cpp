// Building a semantic index against the local test backend.
//
// BM_Build514Files: a 514-file project of 1,651 pieces whose embeddings
// requests each take DOVERAZ_BENCH_LATENCY_MS (default 21) at the backend.
// Beside the build's time it times, in the same run, a real build of one
// request at a time: the backend answers the first piece after the probe
// with 429, and the build sends the rest one after another (as it does when
// a service pushes back). The gain of the requests in flight is read from
// one output.
// The backend answers with vectors shaped like real embeddings (see
// EmbeddingLikeVectors) and counts the requests it serves at once
// (most_in_flight: over HTTP/1.1 Qt opens 6 connections to one host, so 6
// of the build's 8 requests reach it together).
//
// BM_Build10000FilesMemory: 10,000 files (about 120 MB of text) embedded at
// no latency into 64-float vectors, so the vectors themselves weigh little;
// reports the process's resident memory before the build and its peak.
// Peak memory is per process: run it alone
// (--benchmark_filter=BM_Build10000FilesMemory).
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "support/RandomVectors.h"
#include "bench/IsolatedApplication.h"
#include "support/TestBackend.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace doveraz;

namespace {

std::atomic<int> latencyMs{0};
std::atomic<int> answered{0};
std::atomic<int> concurrent{0};
std::atomic<int> mostConcurrent{0};
test::TestBackend *server = nullptr;
std::atomic<int> replyDimensions{0}; // 0: the length asked for
std::atomic<int> pushBackAt{0};      // the request (counted from 1) answered with 429; 0: none
std::atomic<int> requestNumber{0};

// Vectors shaped like real embeddings. Vectors with next to no structure
// (every piece orthogonal to every other) make each insert into the index
// compare against most of the graph, and the build then measures that.
// The build asks for 1,536 floats; the memory benchmark answers with 64.
const test::EmbeddingLikeVectors &embeddings(std::uint32_t dimensions)
{
    static const test::EmbeddingLikeVectors full(1536, 64, 7);
    static const test::EmbeddingLikeVectors small(64, 64, 7);
    return dimensions == small.dimensions() ? small : full;
}

// A vector of its own for every text, after the configured latency.
test::BackendReply embeddingReply(const test::BackendRequest &request)
{
    if (++requestNumber == pushBackAt.load())
        return test::BackendReply::json(429, R"({"error":{"message":"Rate limit reached","type":"requests"}})");
    const int now = ++concurrent;
    for (int most = mostConcurrent.load(); now > most && !mostConcurrent.compare_exchange_weak(most, now);) {
    }
    if (const int delay = latencyMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    --concurrent;
    const Json body = parseJson(request.body);
    const int asked = replyDimensions.load() ? replyDimensions.load() : body["dimensions"].get<int>();
    // Pieces start "File: <name>" and then " [chunk n…" or a blank line: the
    // pieces of one file share its direction, as real embeddings do.
    const std::string input = body["input"].get<std::string>();
    const std::string file = input.substr(0, input.find_first_of("[\n"));
    const std::vector<float> vector = embeddings(std::uint32_t(asked))
        .vector(std::hash<std::string>()(file), std::hash<std::string>()(input));
    Json reply;
    reply["data"][0]["embedding"] = vector;
    // The backend logs every request with its body; the build's memory must not include the log.
    if (++answered % 64 == 0)
        server->clearRequests();
    return test::BackendReply::json(200, writeJson(reply));
}

test::TestBackend &backend()
{
    static auto *made = [] {
        bench::makeIsolatedApplication("bench_SemanticIndexBuild");
        server = new test::TestBackend;
        server->start();
        server->setHandler(QStringLiteral("POST"), QStringLiteral("/v1/embeddings"), embeddingReply);
        UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), server->baseUrl());
        test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-bench"));
        return server;
    }();
    return *made;
}

QString sourceLines(int lines, int seed)
{
    QString text;
    text.reserve(lines * 48);
    for (int line = 0; line < lines; ++line)
        text += QStringLiteral("    let value%1 = compute(input: %2, scale: 0.5) // step\n").arg(line).arg(seed);
    return text;
}

void writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
}

// 514 files: 121 of 1,000 lines (4 pieces each), the rest of 700 (3 each): 1,651 pieces.
const QTemporaryDir &project514()
{
    static const auto dir = [] {
        auto made = std::make_unique<QTemporaryDir>();
        for (int i = 0; i < 514; ++i)
            writeFile(QStringLiteral("%1/Module%2/File%3.swift").arg(made->path()).arg(i / 50).arg(i),
                sourceLines(i < 121 ? 1000 : 700, i));
        return made;
    }();
    return *dir;
}

// 10,000 files of 20 to 1,200 lines, every fifth long enough for windows.
const QTemporaryDir &project10000()
{
    static const auto dir = [] {
        auto made = std::make_unique<QTemporaryDir>();
        std::mt19937 random(42);
        std::uniform_int_distribution<int> shortFile(20, 380);
        std::uniform_int_distribution<int> longFile(401, 1200);
        for (int i = 0; i < 10000; ++i) {
            const int lines = random() % 5 == 0 ? longFile(random) : shortFile(random);
            writeFile(QStringLiteral("%1/Module%2/File%3.swift").arg(made->path()).arg(i / 100).arg(i),
                sourceLines(lines, i));
        }
        return made;
    }();
    return *dir;
}

std::shared_ptr<SemanticIndex> buildOnce(const QTemporaryDir &dir)
{
    const FileItem root(QUrl::fromLocalFile(dir.path() + QLatin1Char('/')));
    Console::Capture quiet; // the console lines of thousands of pieces would swamp the output
    return test::waitFor(SemanticVectorStore::buildIndex(root, 50, std::nullopt, {}, {}));
}

double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_Build514Files(benchmark::State &state)
{
    backend();
    const QTemporaryDir &dir = project514();
    latencyMs = int(std::strtol(std::getenv("DOVERAZ_BENCH_LATENCY_MS") ? std::getenv("DOVERAZ_BENCH_LATENCY_MS") : "21",
        nullptr, 10));
    replyDimensions = 0;

    const auto timedBuild = [&dir](int pushBack, std::size_t &pieces, int &mostInFlight) {
        requestNumber = 0;
        pushBackAt = pushBack;
        mostConcurrent = 0;
        QElapsedTimer timer;
        timer.start();
        pieces = buildOnce(dir)->vectorCount();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        mostInFlight = mostConcurrent.load();
        pushBackAt = 0;
        return seconds;
    };

    std::size_t pieces = 0, serialPieces = 0;
    int mostInFlight = 0, serialMostInFlight = 0;
    double seconds = 0, serialSeconds = 0;
    for (auto _ : state) {
        seconds = timedBuild(0, pieces, mostInFlight);
        // The probe is request 1; 2 is the first piece.
        state.PauseTiming();
        serialSeconds = timedBuild(2, serialPieces, serialMostInFlight);
        state.ResumeTiming();
    }
    backend().clearRequests();
    state.counters["pieces"] = double(pieces);
    state.counters["most_in_flight"] = double(mostInFlight);
    state.counters["one_at_a_time_s"] = serialSeconds;
    state.counters["one_at_a_time_pieces"] = double(serialPieces);
    // The requests in flight of the serial build's first window, before the
    // 429 was read, are in its time: it is a shade faster than a build that
    // never had them.
    state.counters["one_at_a_time_most_in_flight"] = double(serialMostInFlight);
    state.counters["speedup"] = serialSeconds / seconds;
}
BENCHMARK(BM_Build514Files)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_Build10000FilesMemory(benchmark::State &state)
{
    backend();
    const QTemporaryDir &dir = project10000();
    latencyMs = 0;
    replyDimensions = 64;
    const double before = residentMB();
    std::size_t pieces = 0;
    for (auto _ : state)
        pieces = buildOnce(dir)->vectorCount();
    backend().clearRequests();
    state.counters["pieces"] = double(pieces);
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_MB"] = peakResidentMB();
    state.counters["vectors_MB"] = double(pieces) * 64 * sizeof(float) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Build10000FilesMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
