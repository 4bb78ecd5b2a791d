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
// Building an index takes minutes at full size, so each one is built once,
// saved under $XDG_CACHE_HOME (or ~/.cache)/doveraz-bench/, and the rows of
// this and later runs reuse it; a cached file is used only while a few of its
// vectors are the ones the shape's code makes now. It is built through the
// wrapper with DOVERAZ_BENCH_THREADS threads adding at once (default 4).
// BM_Rebuild builds it again as the application does (one add after
// another); leave it out with --benchmark_filter=-BM_Rebuild.
//
// BM_Breadth/<connectivity>/<expansion on add>/<expansion on search> times
// that configuration and the library's defaults (connectivity 32, its
// default expansions) on every query, the two taking turns at going first,
// so the ratio of their medians (p50_ratio) holds however the machine's load
// changes during the run; 0 means the library's default, and the row 32/0/0
// (the defaults against themselves) is the control that should read 1.
// Every such ratio comes with its A/A control (<ratio>_aa: the reference side
// timed against itself in the same pass); a ratio whose control is more than
// 2 % off 1 is marked undecided (<ratio>_undecided, and in the row's label).
// The library is called as its own packages build it, with its SIMD distance
// kernels chosen for the processor (bench/CMakeLists.txt; the rows that time
// it name the kernel in their label).
// BM_Recall gives recall at k=50 for our wrapper, the library at its default
// breadth and the library at the wrapper's breadth (equal recall), all timed
// in turn. BM_NarrowSearchAfterAWideOne times k=10 searches after one k=50
// search beside k=10 searches on an index that has had no other.
// BM_RecallAt10/<shape> gives recall@10 of the wrapper's graph
// search on embedding-like, uniform and word-hashed vectors (DOVERAZ_BENCH_SHAPE
// does not apply: each row builds and caches its own index), and on short
// questions of a few words over the word-hashed index; BM_RecallAt10/
// few_words_as_searched the same questions as the application searches them
// (exact scans on);
// BM_RecallAt10Breadth/<shape>/<breadth> the library's at each breadth of
// DOVERAZ_BENCH_BREADTHS10, beside its default breadth. Recall counts a hit
// as near as the true k-th nearest as a true neighbour.
#include "Doveraz/Index/USearchIndex.h"
#include "tests/support/RandomVectors.h"
#include "tests/support/WordHashVectors.h"
#include "bench/TurnTiming.h"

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
const std::string defaultShape = textSetting("DOVERAZ_BENCH_SHAPE", "embedding");
const std::size_t buildThreads = std::max<std::size_t>(1, setting("DOVERAZ_BENCH_THREADS", 4));

std::uint32_t subspaceDimensions(const std::string &shape = defaultShape)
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

// The test backend's word-hashed vectors of pieces of code.
const test::CodeLikeTexts &codeLike()
{
    static const test::CodeLikeTexts texts(std::uint32_t(std::max<std::size_t>(16, vectorCount / 750)));
    return texts;
}

// Vector i is the same in every run and on every thread; queries are vectors
// past the index's keys (pieces of files the index does not hold).
std::vector<float> vectorAt(const std::string &shape, std::uint64_t i)
{
    if (shape == "embedding")
        return embeddingLike().vector(i / piecesPerFile, i % piecesPerFile);
    if (shape == "words")
        return test::bagOfWords(codeLike().piece(i / piecesPerFile, i % piecesPerFile), int(dimensions));
    std::mt19937_64 random(i * 0x9E3779B97F4A7C15ull + 1);
    if (subspaceDimensions(shape) == 0)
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
    std::string shape = defaultShape;
    bool operator<(const Graph &other) const
    {
        return std::tie(connectivity, expansionAdd, shape) < std::tie(other.connectivity, other.expansionAdd, other.shape);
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
    if (graph.shape != "uniform") {
        std::string label = graph.shape;
        std::replace(label.begin(), label.end(), ':', '-');
        name += "-" + label;
    }
    if (graph.connectivity != connectivity || graph.expansionAdd != 0)
        name += "-m" + std::to_string(graph.connectivity) + "-ea" + std::to_string(graph.expansionAdd);
    return folder / (name + ".usearch");
}

// A cached file made by another version of the vectors' code would be
// searched with queries it was not built for: a few stored vectors must be
// the ones the shape gives now.
bool holdsTheShapesVectors(const std::filesystem::path &file, const Graph &graph)
{
    auto made = us::index_dense_t::make(file.c_str(), true);
    if (!made || made.index.size() != vectorCount || made.index.dimensions() != dimensions)
        return false;
    std::vector<float> stored(dimensions);
    for (std::uint64_t key : {std::uint64_t(0), std::uint64_t(vectorCount / 2), std::uint64_t(vectorCount - 1)}) {
        if (made.index.get(key, stored.data()) != 1)
            return false;
        const std::vector<float> expected = vectorAt(graph.shape, key);
        for (std::uint32_t d = 0; d < dimensions; ++d) {
            if (std::abs(stored[d] - expected[d]) > 1e-6f)
                return false;
        }
    }
    return true;
}

// The graph of the application's parameters is built through the wrapper,
// with its adds running on several threads; others straight through the
// library.
void buildIndexFile(const Graph &graph, const std::string &path)
{
    const auto addAll = [](auto &&add) {
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < buildThreads; ++t)
            workers.emplace_back([&, t] {
                for (std::uint64_t key = t; key < vectorCount; key += buildThreads)
                    add(key, t);
            });
        for (auto &worker : workers)
            worker.join();
    };
    if (graph.connectivity == connectivity && graph.expansionAdd == 0) {
        auto index = USearchIndex::make(USearchMetric::cos, dimensions, connectivity, USearchScalar::f32);
        index->reserve(std::uint32_t(vectorCount));
        addAll([&](std::uint64_t key, std::size_t) { index->add(key, vectorAt(graph.shape, key)); });
        index->save(path);
        return;
    }
    us::index_dense_config_t config(graph.connectivity, graph.expansionAdd);
    auto made = us::index_dense_t::make(rawMetric(), config);
    us::index_dense_t index = std::move(made.index);
    index.reserve(us::index_limits_t(vectorCount, buildThreads));
    addAll([&](std::uint64_t key, std::size_t thread) { index.add(key, vectorAt(graph.shape, key).data(), thread); });
    if (!index.save(path.c_str()))
        std::abort();
}

// A cached index, built once with several threads.
std::string indexPath(const Graph &graph = {})
{
    static std::map<Graph, std::string> paths;
    if (auto found = paths.find(graph); found != paths.end())
        return found->second;
    const std::filesystem::path file = cacheFile(graph);
    if (std::filesystem::exists(file) && !holdsTheShapesVectors(file, graph)) {
        std::fprintf(stderr, "%s does not hold this shape's vectors: building it again\n", file.c_str());
        std::filesystem::remove(file);
    }
    if (!std::filesystem::exists(file)) {
        std::fprintf(stderr, "building %zu x %u %s vectors (connectivity %u, expansion on add %zu) on %zu threads into %s\n",
            vectorCount, dimensions, graph.shape.c_str(), graph.connectivity, graph.expansionAdd, buildThreads,
            file.c_str());
        const auto started = std::chrono::steady_clock::now();
        const std::string temporary = file.string() + ".partial";
        buildIndexFile(graph, temporary);
        std::filesystem::rename(temporary, file);
        std::fprintf(stderr, "built in %.0f s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return paths[graph] = file.string();
}

// A query set: the shape's vectors past the index's keys (pieces of files
// the index does not hold), or, for "words-few", texts of one to three rare
// words over the "words" index, as a user's short question is.
std::string indexShapeOf(const std::string &set)
{
    return set == "words-few" ? std::string("words") : set;
}

std::vector<float> fewWordsQuery(std::uint64_t i)
{
    const std::uint64_t files = vectorCount / piecesPerFile;
    const std::uint64_t topics = std::max<std::size_t>(16, vectorCount / 750);
    std::mt19937_64 random(i + 77);
    // A word of one file and words of one topic, as CodeLikeTexts spells them.
    std::string file = "f";
    file += std::to_string(random() % files);
    file += "w";
    file += std::to_string(random() % 24);
    std::string topic = "t";
    topic += std::to_string(random() % topics);
    topic += "w";
    std::string text;
    const auto topicWord = [&] {
        text += topic;
        text += std::to_string(random() % 40);
        text += " ";
    };
    switch (i % 3) {
    case 0:
        topicWord();
        topicWord();
        break;
    case 1:
        text = file;
        break;
    default:
        text = file + " ";
        topicWord();
        text += "update";
        break;
    }
    return test::bagOfWords(text, int(dimensions));
}

const std::vector<std::vector<float>> &queries(const std::string &set = defaultShape)
{
    static std::map<std::string, std::vector<std::vector<float>>> lists;
    auto &list = lists[set];
    if (list.empty()) {
        const std::uint64_t firstFile = (vectorCount + piecesPerFile - 1) / piecesPerFile + 1;
        for (std::uint64_t i = 0; i < queryCount; ++i)
            list.push_back(set == "words-few" ? fewWordsQuery(i) : vectorAt(set, (firstFile + i) * piecesPerFile));
    }
    return list;
}

std::unique_ptr<USearchIndex> loadWrapper(const std::string &shape = defaultShape, bool graphOnly = true)
{
    auto index = USearchIndex::make(USearchMetric::cos, dimensions, connectivity, USearchScalar::f32);
    Graph graph;
    graph.shape = shape;
    index->load(indexPath(graph));
    // The rows measure the graph, whatever the size, unless a row says otherwise.
    if (graphOnly)
        index->setExactSearchLimit(0);
    return index;
}

us::index_dense_t loadRaw(bool view, const Graph &graph = {})
{
    auto made = us::index_dense_t::make(indexPath(graph).c_str(), view);
    if (!made)
        std::abort();
    return std::move(made.index);
}

std::map<Graph, std::unique_ptr<us::index_dense_t>> &loadedRawIndexes()
{
    static std::map<Graph, std::unique_ptr<us::index_dense_t>> loaded;
    return loaded;
}

// Loaded once per process and kept for the rows that follow.
us::index_dense_t &rawIndex(const Graph &graph = {})
{
    auto &slot = loadedRawIndexes()[graph];
    if (!slot)
        slot = std::make_unique<us::index_dense_t>(loadRaw(false, graph));
    return *slot;
}

// A full-size index weighs most of a gigabyte: the rows of one shape keep
// only that shape's.
void keepOnlyShape(const std::string &shape)
{
    auto &loaded = loadedRawIndexes();
    for (auto it = loaded.begin(); it != loaded.end();)
        it = it->first.shape == shape ? std::next(it) : loaded.erase(it);
}

// The distance of the true k-th nearest of each recall query of a set, from
// an exact scan of the same vectors.
const std::vector<float> &exactKthDistances(const std::string &set, std::size_t k)
{
    static std::map<std::pair<std::string, std::size_t>, std::vector<float>> lists;
    auto &list = lists[{set, k}];
    if (list.empty()) {
        Graph graph;
        graph.shape = indexShapeOf(set);
        const us::index_dense_t &index = rawIndex(graph);
        std::vector<us::default_key_t> keys(k);
        std::vector<float> distances(k);
        for (std::size_t i = 0; i < recallQueries; ++i) {
            auto exact = index.search(queries(set)[i].data(), k, us::index_dense_t::any_thread(), true);
            const std::size_t found = exact.dump_to(keys.data(), distances.data());
            list.push_back(found ? distances[found - 1] : 2.0f);
        }
    }
    return list;
}

struct Recall
{
    double mean = 0;
    double lowest = 1;
    int below90 = 0; // queries that found fewer than 90% of their nearest
};

// The share of the true k nearest that searches return, for search(query)
// giving the distances found. Vectors as near as the true k-th count: of
// several at one distance, any is a true neighbour.
template<typename Search>
Recall recallOf(const std::string &set, std::size_t k, Search &&search)
{
    Recall recall;
    const std::vector<float> &kth = exactKthDistances(set, k);
    for (std::size_t i = 0; i < recallQueries; ++i) {
        const std::vector<float> distances = search(queries(set)[i]);
        double hits = 0;
        for (std::size_t j = 0; j < std::min(k, distances.size()); ++j)
            hits += distances[j] <= kth[i] + 1e-5f ? 1 : 0;
        const double share = hits / double(k);
        recall.mean += share / double(recallQueries);
        recall.lowest = std::min(recall.lowest, share);
        recall.below90 += share < 0.9 ? 1 : 0;
    }
    return recall;
}

// Which of the library's distance kernels the raw side runs ("haswell",
// "skylake"…; "serial" without its SIMD kernels).
std::string rawKernel(const us::index_dense_t &index)
{
    return std::string("raw distances: ") + index.metric().isa_name();
}

// The library's search breadth is a setting of the index (expansion on search).
std::vector<float> rawSearch(const us::index_dense_t &index, const std::vector<float> &query,
    std::size_t count = neighbours)
{
    std::vector<us::default_key_t> keys(count);
    std::vector<float> distances(count);
    auto found = index.search(query.data(), count);
    distances.resize(found.dump_to(keys.data(), distances.data()));
    return distances;
}

double percentile(std::vector<double> latencies, double p)
{
    std::sort(latencies.begin(), latencies.end());
    return latencies[std::min(latencies.size() - 1, std::size_t(p * double(latencies.size())))];
}

using bench::millisecondsOf;

// Times two searches on every query, taking turns at going first (a side
// that always goes second finds the query's part of the graph in the cache),
// into a's and b's latencies.
void timeInTurn(const std::vector<std::vector<float>> &list, const std::function<void(const std::vector<float> &)> &a,
    const std::function<void(const std::vector<float> &)> &b, std::vector<double> &aTimes, std::vector<double> &bTimes)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        bench::timeInTurn(i, [&] { a(list[i]); }, [&] { b(list[i]); }, aTimes, bTimes);
}

// A row's ratio of two searches' medians (a over b) with its A/A control: on
// every query the two are timed in turn, then the reference side b twice in
// turn, so the control sees the load the ratio saw. The control reads 1 on a
// fair run; when it is more than 2 % off, the run's own noise is as large as
// the differences the ratio is read for, and the ratio is undecided.
struct ControlledRatio
{
    std::vector<double> a, b, controlFirst, controlSecond;

    void time(const std::vector<std::vector<float>> &list, const std::function<void(const std::vector<float> &)> &aSearch,
        const std::function<void(const std::vector<float> &)> &bSearch)
    {
        timeInTurn(list, aSearch, bSearch, a, b);
        timeInTurn(list, bSearch, bSearch, controlFirst, controlSecond);
    }
    double ratio() const { return percentile(a, 0.5) / percentile(b, 0.5); }
    double control() const { return percentile(controlFirst, 0.5) / percentile(controlSecond, 0.5); }
    bool decided() const { return std::abs(control() - 1) <= 0.02; }
};

// Reports the ratio as <name>, its control as <name>_aa, and, when the
// control is outside 2 %, <name>_undecided = 1 and "<name> undecided" in the
// row's label.
class RatioReport
{
public:
    explicit RatioReport(benchmark::State &state, std::string label = {}) : state_(state), label_(std::move(label)) {}
    ~RatioReport() { state_.SetLabel(label_); }

    void add(const std::string &name, const ControlledRatio &ratio)
    {
        state_.counters[name] = ratio.ratio();
        state_.counters[name + "_aa"] = ratio.control();
        if (ratio.decided())
            return;
        state_.counters[name + "_undecided"] = 1;
        char control[32];
        std::snprintf(control, sizeof control, "%.3f", ratio.control());
        label_ += (label_.empty() ? "" : "; ") + name + " undecided (A/A " + control + ")";
    }

private:
    benchmark::State &state_;
    std::string label_;
};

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
        auto found = rawSearch(index, query);
        benchmark::DoNotOptimize(found.data());
    });
    state.SetLabel(rawKernel(index));
}

// Our wrapper (what the application searches with, k=50) beside the library
// on the same file: at its default breadth, and at the breadth the wrapper
// searches with, where both find the same share of the true nearest. Each
// ratio comes from one pass over the queries that times both of its sides,
// the order turning from query to query: p50_ratio is the wrapper's median
// over the default's, p50_ratio_equal_recall the wrapper's over the
// library's at the wrapper's breadth, timed beside each other.
void BM_Recall(benchmark::State &state)
{
    static const auto ours = loadWrapper();
    const us::index_dense_t &raw = rawIndex();
    static us::index_dense_t wide = loadRaw(false);
    wide.change_expansion_search((5 * neighbours + 1) / 2);
    Recall wrapperRecall, defaultRecall, wideRecall;
    ControlledRatio besideDefault, besideWide;
    const auto wrapper = [&](const std::vector<float> &query) { return ours->search(query, neighbours).distances; };
    for (auto _ : state) {
        wrapperRecall = recallOf(defaultShape, neighbours, wrapper);
        defaultRecall = recallOf(defaultShape, neighbours, [&](const std::vector<float> &q) { return rawSearch(raw, q); });
        wideRecall = recallOf(defaultShape, neighbours, [&](const std::vector<float> &q) { return rawSearch(wide, q); });
        const auto timedWrapper = [&](const std::vector<float> &q) { benchmark::DoNotOptimize(wrapper(q)); };
        besideDefault.time(queries(), timedWrapper,
            [&](const std::vector<float> &q) { benchmark::DoNotOptimize(rawSearch(raw, q)); });
        besideWide.time(queries(), timedWrapper,
            [&](const std::vector<float> &q) { benchmark::DoNotOptimize(rawSearch(wide, q)); });
    }
    state.counters["recall"] = wrapperRecall.mean;
    state.counters["default_recall"] = defaultRecall.mean;
    state.counters["equal_breadth_recall"] = wideRecall.mean;
    state.counters["p50_ms"] = percentile(besideDefault.a, 0.5);
    state.counters["default_p50_ms"] = percentile(besideDefault.b, 0.5);
    state.counters["equal_breadth_p50_ms"] = percentile(besideWide.b, 0.5);
    RatioReport report(state, rawKernel(raw));
    report.add("p50_ratio", besideDefault);
    report.add("p50_ratio_equal_recall", besideWide);
    state.counters["vectors"] = double(vectorCount);
}

// A k=10 search on an index that has served one k=50 search, beside the same
// search on an index that has served none, in turn on every query:
// p50_ratio is the first's median over the second's, and reads 1 when every
// search walks at the breadth its own k needs. Both must find ten pieces,
// nearest first.
void BM_NarrowSearchAfterAWideOne(benchmark::State &state)
{
    constexpr std::size_t narrow = 10;
    static const auto widened = loadWrapper();
    static const auto fresh = loadWrapper();
    widened->search(queries().front(), neighbours);
    ControlledRatio afterWide;
    bool sound = true;
    const auto searchOn = [&](const USearchIndex &index) {
        return [&](const std::vector<float> &query) {
            const USearchIndex::SearchResult found = index.search(query, narrow);
            sound = sound && found.keys.size() == narrow
                && std::is_sorted(found.distances.begin(), found.distances.end());
        };
    };
    for (auto _ : state)
        afterWide.time(queries(), searchOn(*widened), searchOn(*fresh));
    if (!sound)
        state.SkipWithError("a search did not find ten pieces in order");
    state.counters["p50_ms"] = percentile(afterWide.a, 0.5);
    state.counters["fresh_p50_ms"] = percentile(afterWide.b, 0.5);
    RatioReport(state).add("p50_ratio", afterWide);
    state.counters["vectors"] = double(vectorCount);
}

// A recall@10 row's counters: recall, and the median time beside the
// library's at its default breadth.
void reportRecallAt10(benchmark::State &state, const Recall &recall, const ControlledRatio &besideDefault)
{
    state.counters["recall"] = recall.mean;
    state.counters["lowest_recall"] = recall.lowest;
    state.counters["queries_below_0.9"] = recall.below90;
    state.counters["p50_ms"] = percentile(besideDefault.a, 0.5);
    state.counters["default_p50_ms"] = percentile(besideDefault.b, 0.5);
    RatioReport(state).add("p50_ratio", besideDefault);
}

// Recall@10 of the wrapper's graph search (never a scan) on each shape of
// vectors, with the library at its default breadth timed beside it in turn:
// embedding-like, uniform on the sphere, the test backend's word-hashed
// pieces of code, and short word-hashed questions over those pieces.
void BM_RecallAt10(benchmark::State &state, const char *set, bool graphOnly = true)
{
    constexpr std::size_t k = 10;
    const std::string shape = indexShapeOf(set);
    keepOnlyShape(shape);
    const auto ours = loadWrapper(shape, graphOnly);
    Graph graph;
    graph.shape = shape;
    const us::index_dense_t &raw = rawIndex(graph);
    Recall recall;
    ControlledRatio besideRaw;
    for (auto _ : state) {
        recall = recallOf(set, k, [&](const std::vector<float> &q) { return ours->search(q, k).distances; });
        besideRaw.time(queries(set), [&](const std::vector<float> &q) { benchmark::DoNotOptimize(ours->search(q, k)); },
            [&](const std::vector<float> &q) { benchmark::DoNotOptimize(rawSearch(raw, q, k)); });
    }
    reportRecallAt10(state, recall, besideRaw);
    state.counters["vectors"] = double(vectorCount);
}

// Recall@10 of the library's graph search on a shape at one breadth
// (expansion on search), with the default breadth timed beside it in turn on
// the same index: where a breadth rule comes from.
void BM_RecallAt10Breadth(benchmark::State &state, const char *set)
{
    constexpr std::size_t k = 10;
    const std::size_t breadth = std::size_t(state.range(0));
    const std::string shape = indexShapeOf(set);
    keepOnlyShape(shape);
    Graph graph;
    graph.shape = shape;
    us::index_dense_t &raw = rawIndex(graph);
    const auto atBreadth = [&](std::size_t expansion, const std::vector<float> &q) {
        raw.change_expansion_search(expansion);
        return rawSearch(raw, q, k);
    };
    Recall recall;
    ControlledRatio besideDefault;
    for (auto _ : state) {
        recall = recallOf(set, k, [&](const std::vector<float> &q) { return atBreadth(breadth, q); });
        // The recall queries only: a row of the sweep is one point of many.
        const std::vector<std::vector<float>> timed(queries(set).begin(), queries(set).begin() + recallQueries);
        besideDefault.time(timed, [&](const std::vector<float> &q) { benchmark::DoNotOptimize(atBreadth(breadth, q)); },
            [&](const std::vector<float> &q) {
                benchmark::DoNotOptimize(atBreadth(us::default_expansion_search(), q));
            });
    }
    raw.change_expansion_search(us::default_expansion_search());
    reportRecallAt10(state, recall, besideDefault);
}

// Breadths from DOVERAZ_BENCH_BREADTHS10 ("64,80,96").
void breadths10(benchmark::internal::Benchmark *benchmark)
{
    const std::string list = textSetting("DOVERAZ_BENCH_BREADTHS10", "64,80,96,128,192,256");
    for (std::size_t at = 0; at < list.size();) {
        char *end = nullptr;
        benchmark->Arg(std::strtol(list.c_str() + at, &end, 10));
        at = std::size_t(end - list.c_str()) + 1;
    }
}

// One point of the trade-off: a graph built with the given connectivity and
// expansion on add, searched with the given breadth, beside the defaults,
// the two taking turns at going first. The row of the defaults against
// themselves (32/0/0) is the control: its p50_ratio reads 1 on a fair run.
void BM_Breadth(benchmark::State &state)
{
    Graph graph;
    graph.connectivity = std::uint32_t(state.range(0));
    graph.expansionAdd = std::size_t(state.range(1));
    const std::size_t expansion = std::size_t(state.range(2));
    // A copy of its own, whose breadth this benchmark sets.
    static std::map<Graph, us::index_dense_t> triedIndexes;
    if (!triedIndexes.count(graph))
        triedIndexes.emplace(graph, loadRaw(false, graph));
    us::index_dense_t &tried = triedIndexes.at(graph);
    tried.change_expansion_search(expansion ? expansion : us::default_expansion_search());
    const us::index_dense_t &defaults = rawIndex();
    Recall recall;
    ControlledRatio besideDefaults;
    for (auto _ : state) {
        recall = recallOf(defaultShape, neighbours, [&](const std::vector<float> &q) { return rawSearch(tried, q); });
        besideDefaults.time(queries(), [&](const std::vector<float> &q) { benchmark::DoNotOptimize(rawSearch(tried, q)); },
            [&](const std::vector<float> &q) { benchmark::DoNotOptimize(rawSearch(defaults, q)); });
    }
    state.counters["recall"] = recall.mean;
    state.counters["p50_ms"] = percentile(besideDefaults.a, 0.5);
    state.counters["p99_ms"] = percentile(besideDefaults.a, 0.99);
    state.counters["default_p50_ms"] = percentile(besideDefaults.b, 0.5);
    RatioReport(state).add("p50_ratio", besideDefaults);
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
            vectors.push_back(vectorAt(defaultShape, key));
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
BENCHMARK(BM_NarrowSearchAfterAWideOne)->Unit(benchmark::kMillisecond)->Iterations(1);
// A shape's rows one after another, so its index is loaded once.
BENCHMARK_CAPTURE(BM_RecallAt10, embedding, "embedding")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecallAt10Breadth, embedding, "embedding")->Apply(breadths10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecallAt10, uniform, "uniform")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecallAt10Breadth, uniform, "uniform")->Apply(breadths10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecallAt10, words, "words")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecallAt10Breadth, words, "words")->Apply(breadths10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecallAt10, few_words, "words-few")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecallAt10Breadth, few_words, "words-few")->Apply(breadths10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecallAt10, few_words_as_searched, "words-few", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Breadth)->Apply(breadthTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadWrapper)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadRaw, loaded, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadRaw, view, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Rebuild)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
