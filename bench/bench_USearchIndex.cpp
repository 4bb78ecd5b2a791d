// Vector index speed and recall: k=50 search latency (p50/p99, one thread)
// of our wrapper beside the library called directly on the same index (at
// its default search breadth), recall against an exact scan of the same
// vectors, the trade-off between search breadth, graph parameters, recall and
// latency, and loading the cached index file (read into memory,
// memory-mapped view) against rebuilding it.
//
// Size: DOVERAZ_BENCH_VECTORS (default 100000) x DOVERAZ_BENCH_DIMENSIONS
// (default 1536). The vectors are shaped like the embeddings of a project's
// pieces (test::EmbeddingLikeVectors: three pieces per file, files spread over
// one topic per 250 pieces, queries are pieces of files not in the index).
// DOVERAZ_BENCH_SHAPE=uniform draws them uniform on the sphere instead, where
// in 1536 dimensions every vector is nearly equally far from every other, the
// worst case for an approximate search and unlike any text; =subspace:n draws
// them from an n-dimensional subspace.
//
// Building an index takes minutes at full size, so each one is saved under
// $XDG_CACHE_HOME (or ~/.cache)/doveraz-bench/ and later runs reuse it; it is
// built with DOVERAZ_BENCH_THREADS threads (default 4). BM_Rebuild builds it
// again as the application does (one add after another); leave it out with
// --benchmark_filter=-BM_Rebuild.
//
// BM_Breadth/<connectivity>/<expansion on add>/<expansion on search> times
// that configuration and the library's defaults (connectivity 32, its
// default expansions) query by query in turn, so the ratio of their medians
// (p50_ratio) holds however the machine's load changes during the run; 0
// means the library's default. BM_Recall gives recall for our wrapper and
// the library's default beside each other.
#include "Doveraz/Index/USearchIndex.h"
#include "tests/support/RandomVectors.h"

#include <usearch/index_dense.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>

using namespace doveraz;
namespace us = unum::usearch;

namespace {

constexpr std::size_t neighbours = 50;
constexpr std::size_t queryCount = 1000;
constexpr std::size_t recallQueries = 200;
constexpr std::uint32_t connectivity = 32; // the application's
constexpr std::uint64_t piecesPerFile = 3;

std::size_t setting(const char *name, std::size_t fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::size_t(std::strtoull(value, nullptr, 10)) : fallback;
}

std::string textSetting(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

const std::size_t vectorCount = setting("DOVERAZ_BENCH_VECTORS", 100000);
const std::uint32_t dimensions = std::uint32_t(setting("DOVERAZ_BENCH_DIMENSIONS", 1536));
const std::string shape = textSetting("DOVERAZ_BENCH_SHAPE", "embedding");
const std::size_t buildThreads = std::max<std::size_t>(1, setting("DOVERAZ_BENCH_THREADS", 4));

std::uint32_t subspaceDimensions()
{
    if (shape.rfind("subspace:", 0) != 0)
        return 0;
    return std::uint32_t(std::strtoul(shape.c_str() + std::strlen("subspace:"), nullptr, 10));
}

const test::EmbeddingLikeVectors &embeddingLike()
{
    static const test::EmbeddingLikeVectors vectors(dimensions,
        std::uint32_t(std::max<std::size_t>(16, vectorCount / 250)), 2024);
    return vectors;
}

// The subspace's spanning vectors, the same in every run.
const std::vector<std::vector<float>> &basis()
{
    static const auto vectors = test::randomUnitVectors(subspaceDimensions(), dimensions, 2024);
    return vectors;
}

// Vector i is the same in every run and on every thread; queries are vectors
// past the index's keys (pieces of files the index does not hold).
std::vector<float> vectorAt(std::uint64_t i)
{
    if (shape == "embedding")
        return embeddingLike().vector(i / piecesPerFile, i % piecesPerFile);
    std::mt19937_64 random(i * 0x9E3779B97F4A7C15ull + 1);
    if (subspaceDimensions() == 0)
        return test::randomUnitVector(random, dimensions);
    return test::randomSubspaceVector(random, basis());
}

us::metric_punned_t rawMetric()
{
    return us::metric_punned_t(dimensions, us::metric_kind_t::cos_k, us::scalar_kind_t::f32_k);
}

// Graph parameters of a built index; 0 is the library's default expansion.
struct Graph
{
    std::uint32_t connectivity = ::connectivity;
    std::size_t expansionAdd = 0;
    bool operator<(const Graph &other) const
    {
        return std::tie(connectivity, expansionAdd) < std::tie(other.connectivity, other.expansionAdd);
    }
};

std::filesystem::path cacheFile(const Graph &graph)
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path folder = cache && *cache ? std::filesystem::path(cache)
                                                   : std::filesystem::path(std::getenv("HOME")) / ".cache";
    folder /= "doveraz-bench";
    std::filesystem::create_directories(folder);
    std::string name = "usearch-" + std::to_string(vectorCount) + "x" + std::to_string(dimensions);
    if (shape != "uniform") {
        std::string label = shape;
        std::replace(label.begin(), label.end(), ':', '-');
        name += "-" + label;
    }
    if (graph.connectivity != connectivity || graph.expansionAdd != 0)
        name += "-m" + std::to_string(graph.connectivity) + "-ea" + std::to_string(graph.expansionAdd);
    return folder / (name + ".usearch");
}

// A cached index, built once with several threads straight through the library.
std::string indexPath(const Graph &graph = {})
{
    static std::map<Graph, std::string> paths;
    if (auto found = paths.find(graph); found != paths.end())
        return found->second;
    const std::filesystem::path file = cacheFile(graph);
    if (!std::filesystem::exists(file)) {
        std::fprintf(stderr, "building %zu x %u vectors (connectivity %u, expansion on add %zu) on %zu threads into %s\n",
            vectorCount, dimensions, graph.connectivity, graph.expansionAdd, buildThreads, file.c_str());
        us::index_dense_config_t config(graph.connectivity, graph.expansionAdd);
        auto made = us::index_dense_t::make(rawMetric(), config);
        us::index_dense_t index = std::move(made.index);
        index.reserve(us::index_limits_t(vectorCount, buildThreads));
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < buildThreads; ++t)
            workers.emplace_back([&, t] {
                for (std::uint64_t key = t; key < vectorCount; key += buildThreads)
                    index.add(key, vectorAt(key).data(), t);
            });
        for (auto &worker : workers)
            worker.join();
        const std::string temporary = file.string() + ".partial";
        if (!index.save(temporary.c_str()))
            std::abort();
        std::filesystem::rename(temporary, file);
    }
    return paths[graph] = file.string();
}

const std::vector<std::vector<float>> &queries()
{
    static const std::vector<std::vector<float>> list = [] {
        std::vector<std::vector<float>> result;
        const std::uint64_t firstFile = (vectorCount + piecesPerFile - 1) / piecesPerFile + 1;
        for (std::uint64_t i = 0; i < queryCount; ++i)
            result.push_back(vectorAt((firstFile + i) * piecesPerFile));
        return result;
    }();
    return list;
}

std::unique_ptr<USearchIndex> loadWrapper()
{
    auto index = USearchIndex::make(USearchMetric::cos, dimensions, connectivity, USearchScalar::f32);
    index->load(indexPath());
    return index;
}

us::index_dense_t loadRaw(bool view, const Graph &graph = {})
{
    auto made = us::index_dense_t::make(indexPath(graph).c_str(), view);
    if (!made)
        std::abort();
    return std::move(made.index);
}

const us::index_dense_t &rawIndex(const Graph &graph = {})
{
    static std::map<Graph, std::unique_ptr<us::index_dense_t>> loaded;
    auto &slot = loaded[graph];
    if (!slot)
        slot = std::make_unique<us::index_dense_t>(loadRaw(false, graph));
    return *slot;
}

// The true 50 nearest of each recall query: an exact scan of the same vectors.
const std::vector<std::vector<us::default_key_t>> &exactNeighbours()
{
    static const auto lists = [] {
        const us::index_dense_t &index = rawIndex();
        std::vector<std::vector<us::default_key_t>> result;
        std::vector<float> distances(neighbours);
        for (std::size_t i = 0; i < recallQueries; ++i) {
            std::vector<us::default_key_t> keys(neighbours);
            auto exact = index.search(queries()[i].data(), neighbours, us::index_dense_t::any_thread(), true);
            keys.resize(exact.dump_to(keys.data(), distances.data()));
            std::sort(keys.begin(), keys.end());
            result.push_back(std::move(keys));
        }
        return result;
    }();
    return lists;
}

// The share of the true nearest that searches return, for search(i) giving
// the keys found for recall query i.
template<typename Search>
double recallOf(Search &&search)
{
    double found = 0;
    double wanted = 0;
    for (std::size_t i = 0; i < recallQueries; ++i) {
        const std::vector<us::default_key_t> &exact = exactNeighbours()[i];
        std::vector<std::uint64_t> approximate = search(queries()[i]);
        std::sort(approximate.begin(), approximate.end());
        for (us::default_key_t key : exact)
            found += std::binary_search(approximate.begin(), approximate.end(), key) ? 1 : 0;
        wanted += double(exact.size());
    }
    return found / wanted;
}

// The library's search breadth is a setting of the index (expansion on search).
std::vector<std::uint64_t> rawSearch(const us::index_dense_t &index, const std::vector<float> &query)
{
    std::vector<us::default_key_t> keys(neighbours);
    std::vector<float> distances(neighbours);
    auto found = index.search(query.data(), neighbours);
    keys.resize(found.dump_to(keys.data(), distances.data()));
    return {keys.begin(), keys.end()};
}

double percentile(std::vector<double> latencies, double p)
{
    std::sort(latencies.begin(), latencies.end());
    return latencies[std::min(latencies.size() - 1, std::size_t(p * double(latencies.size())))];
}

double millisecondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Times every search on its own and reports the median and 99th percentile.
template<typename Search>
void measureSearches(benchmark::State &state, Search &&search)
{
    const auto &list = queries();
    std::vector<double> latencies;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::vector<float> &query = list[i++ % list.size()];
        latencies.push_back(millisecondsOf([&] { search(query); }));
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["vectors"] = double(vectorCount);
}

void BM_SearchWrapper(benchmark::State &state)
{
    static const auto index = loadWrapper();
    measureSearches(state, [&](const std::vector<float> &query) {
        auto found = index->search(query, neighbours);
        benchmark::DoNotOptimize(found.keys.data());
    });
}

// The library on the file read into memory, or on a memory-mapped view of it.
void BM_SearchRaw(benchmark::State &state, bool view)
{
    static const us::index_dense_t viewed = loadRaw(true);
    const us::index_dense_t &index = view ? viewed : rawIndex();
    measureSearches(state, [&](const std::vector<float> &query) {
        auto keys = rawSearch(index, query);
        benchmark::DoNotOptimize(keys.data());
    });
}

// Recall of our wrapper (what the application searches with) and of the
// library at its default breadth; p50_ratio is the wrapper's median latency
// over the default's, timed query by query in turn.
void BM_Recall(benchmark::State &state)
{
    static const auto ours = loadWrapper();
    const us::index_dense_t &raw = rawIndex();
    double wrapperRecall = 0;
    double defaultRecall = 0;
    std::vector<double> wrapperTimes, defaultTimes;
    for (auto _ : state) {
        wrapperRecall = recallOf([&](const std::vector<float> &query) { return ours->search(query, neighbours).keys; });
        defaultRecall = recallOf([&](const std::vector<float> &query) { return rawSearch(raw, query); });
        for (const auto &query : queries()) {
            defaultTimes.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(rawSearch(raw, query)); }));
            wrapperTimes.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(ours->search(query, neighbours)); }));
        }
    }
    state.counters["recall"] = wrapperRecall;
    state.counters["default_recall"] = defaultRecall;
    state.counters["p50_ms"] = percentile(wrapperTimes, 0.5);
    state.counters["default_p50_ms"] = percentile(defaultTimes, 0.5);
    state.counters["p50_ratio"] = percentile(wrapperTimes, 0.5) / percentile(defaultTimes, 0.5);
    state.counters["vectors"] = double(vectorCount);
}

// One point of the trade-off: a graph built with the given connectivity and
// expansion on add, searched with the given breadth, beside the defaults.
void BM_Breadth(benchmark::State &state)
{
    const Graph graph{std::uint32_t(state.range(0)), std::size_t(state.range(1))};
    const std::size_t expansion = std::size_t(state.range(2));
    // A copy of its own, whose breadth this benchmark sets.
    static std::map<Graph, us::index_dense_t> triedIndexes;
    if (!triedIndexes.count(graph))
        triedIndexes.emplace(graph, loadRaw(false, graph));
    us::index_dense_t &tried = triedIndexes.at(graph);
    tried.change_expansion_search(expansion ? expansion : us::default_expansion_search());
    const us::index_dense_t &defaults = rawIndex();
    double recall = 0;
    std::vector<double> triedTimes, defaultTimes;
    for (auto _ : state) {
        recall = recallOf([&](const std::vector<float> &query) { return rawSearch(tried, query); });
        for (const auto &query : queries()) {
            defaultTimes.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(rawSearch(defaults, query)); }));
            triedTimes.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(rawSearch(tried, query)); }));
        }
    }
    state.counters["recall"] = recall;
    state.counters["p50_ms"] = percentile(triedTimes, 0.5);
    state.counters["p99_ms"] = percentile(triedTimes, 0.99);
    state.counters["default_p50_ms"] = percentile(defaultTimes, 0.5);
    state.counters["p50_ratio"] = percentile(triedTimes, 0.5) / percentile(defaultTimes, 0.5);
}

void BM_LoadWrapper(benchmark::State &state)
{
    indexPath();
    for (auto _ : state)
        benchmark::DoNotOptimize(loadWrapper().get());
}

void BM_LoadRaw(benchmark::State &state, bool view)
{
    indexPath();
    for (auto _ : state) {
        auto index = loadRaw(view);
        benchmark::DoNotOptimize(index.size());
    }
}

void BM_Rebuild(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::vector<float>> vectors;
        vectors.reserve(vectorCount);
        for (std::uint64_t key = 0; key < vectorCount; ++key)
            vectors.push_back(vectorAt(key));
        state.ResumeTiming();
        auto index = USearchIndex::make(USearchMetric::cos, dimensions, connectivity, USearchScalar::f32);
        index->reserve(std::uint32_t(vectorCount));
        for (std::uint64_t key = 0; key < vectorCount; ++key)
            index->add(key, vectors[key]);
        benchmark::DoNotOptimize(index->size());
    }
}

// Rows: connectivity, expansion on add (0: the library's 128), expansion on
// search (0: the library's 64). DOVERAZ_BENCH_GRAPHS lists the graphs to try
// as "connectivity:expansion on add" pairs ("32:0,16:256"; built and cached
// on first use), DOVERAZ_BENCH_BREADTHS the search breadths ("0,64,100").
void breadthTable(benchmark::internal::Benchmark *benchmark)
{
    auto numbers = [](const std::string &list) {
        std::vector<std::pair<long, long>> pairs;
        std::size_t at = 0;
        while (at < list.size()) {
            char *end = nullptr;
            const long first = std::strtol(list.c_str() + at, &end, 10);
            long second = 0;
            if (*end == ':')
                second = std::strtol(end + 1, &end, 10);
            pairs.emplace_back(first, second);
            at = std::size_t(end - list.c_str()) + 1;
        }
        return pairs;
    };
    for (const auto &[graphConnectivity, expansionAdd] : numbers(textSetting("DOVERAZ_BENCH_GRAPHS", "32:0"))) {
        for (const auto &[expansion, unused] : numbers(textSetting("DOVERAZ_BENCH_BREADTHS", "0,80,100,128,160")))
            benchmark->Args({graphConnectivity, expansionAdd, expansion});
    }
}

} // namespace

BENCHMARK(BM_SearchWrapper)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_SearchRaw, loaded, false)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_SearchRaw, view, true)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_Recall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Breadth)->Apply(breadthTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadWrapper)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadRaw, loaded, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadRaw, view, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Rebuild)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
