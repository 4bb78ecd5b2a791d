// Vector index speed: k=50 search latency (p50/p99, one thread) of our wrapper
// beside the library called directly on the same index (at its default search
// breadth), their recall against an exact scan of the same vectors, and
// loading the cached index file (read into memory, memory-mapped view)
// against rebuilding it.
//
// Size: DOVERAZ_BENCH_VECTORS (default 100000) x DOVERAZ_BENCH_DIMENSIONS
// (default 1536). Vectors are uniform on the sphere, unless
// DOVERAZ_BENCH_INTRINSIC=n (n > 0) draws them from an n-dimensional subspace,
// nearer to real text embeddings, whose neighbourhoods have structure; uniform
// vectors in 1536 dimensions are all nearly equally far apart, the worst case
// for an approximate search. Building the index takes minutes at full size, so the first
// run saves it under $XDG_CACHE_HOME (or ~/.cache)/doveraz-bench/ and later
// runs reuse it. BM_Rebuild builds it again as the application does (one add
// after another); leave it out with --benchmark_filter=-BM_Rebuild.
#include "Doveraz/Index/USearchIndex.h"
#include "tests/support/RandomVectors.h"

#include <usearch/index_dense.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

using namespace doveraz;
namespace us = unum::usearch;

namespace {

constexpr std::size_t neighbours = 50;
constexpr std::size_t queryCount = 1000;
constexpr std::uint32_t connectivity = 32;

std::size_t setting(const char *name, std::size_t fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::size_t(std::strtoull(value, nullptr, 10)) : fallback;
}

const std::size_t vectorCount = setting("DOVERAZ_BENCH_VECTORS", 100000);
const std::uint32_t dimensions = std::uint32_t(setting("DOVERAZ_BENCH_DIMENSIONS", 1536));
const std::uint32_t intrinsic = std::uint32_t(setting("DOVERAZ_BENCH_INTRINSIC", 0));

// The subspace's spanning vectors, the same in every run.
const std::vector<std::vector<float>> &basis()
{
    static const auto vectors = test::randomUnitVectors(intrinsic, dimensions, 2024);
    return vectors;
}

// Vector i is the same in every run and on every thread.
std::vector<float> vectorAt(std::uint64_t i)
{
    std::mt19937_64 random(i * 0x9E3779B97F4A7C15ull + 1);
    if (intrinsic == 0)
        return test::randomUnitVector(random, dimensions);
    const std::vector<float> weights = test::randomUnitVector(random, intrinsic);
    std::vector<float> vector(dimensions, 0.0f);
    for (std::uint32_t j = 0; j < intrinsic; ++j) {
        for (std::uint32_t d = 0; d < dimensions; ++d)
            vector[d] += weights[j] * basis()[j][d];
    }
    float norm = 0;
    for (float x : vector)
        norm += x * x;
    for (float &x : vector)
        x /= std::sqrt(norm);
    return vector;
}

us::metric_punned_t rawMetric()
{
    return us::metric_punned_t(dimensions, us::metric_kind_t::cos_k, us::scalar_kind_t::f32_k);
}

std::filesystem::path cacheFile()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path folder = cache && *cache ? std::filesystem::path(cache)
                                                   : std::filesystem::path(std::getenv("HOME")) / ".cache";
    folder /= "doveraz-bench";
    std::filesystem::create_directories(folder);
    const std::string shape = intrinsic ? "-in" + std::to_string(intrinsic) : std::string();
    return folder / ("usearch-" + std::to_string(vectorCount) + "x" + std::to_string(dimensions) + shape + ".usearch");
}

// The cached index, built once with all cores straight through the library.
const std::string &indexPath()
{
    static const std::string path = [] {
        const std::filesystem::path file = cacheFile();
        if (std::filesystem::exists(file))
            return file.string();
        const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
        std::fprintf(stderr, "building %zu x %u vectors on %zu threads into %s\n", vectorCount, dimensions, threads,
            file.c_str());
        auto made = us::index_dense_t::make(rawMetric(), us::index_dense_config_t(connectivity));
        us::index_dense_t index = std::move(made.index);
        index.reserve(us::index_limits_t(vectorCount, threads));
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (std::uint64_t key = t; key < vectorCount; key += threads)
                    index.add(key, vectorAt(key).data(), t);
            });
        for (auto &worker : workers)
            worker.join();
        const std::string temporary = file.string() + ".partial";
        if (!index.save(temporary.c_str()))
            std::abort();
        std::filesystem::rename(temporary, file);
        return file.string();
    }();
    return path;
}

const std::vector<std::vector<float>> &queries()
{
    static const std::vector<std::vector<float>> list = [] {
        std::vector<std::vector<float>> result;
        for (std::uint64_t i = 0; i < queryCount; ++i)
            result.push_back(vectorAt(std::uint64_t(1) << 40 | i)); // not in the index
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

us::index_dense_t loadRaw(bool view)
{
    auto made = us::index_dense_t::make(indexPath().c_str(), view);
    if (!made)
        std::abort();
    return std::move(made.index);
}

// Times every search on its own and reports the median and 99th percentile.
template<typename Search>
void measureSearches(benchmark::State &state, Search &&search)
{
    const auto &list = queries();
    std::vector<double> latencies;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        search(list[i++ % list.size()]);
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) { return latencies[std::min(latencies.size() - 1, std::size_t(p * latencies.size()))]; };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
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
    static const us::index_dense_t loaded = loadRaw(false);
    static const us::index_dense_t viewed = loadRaw(true);
    const us::index_dense_t &index = view ? viewed : loaded;
    std::vector<us::default_key_t> keys(neighbours);
    std::vector<float> distances(neighbours);
    measureSearches(state, [&](const std::vector<float> &query) {
        auto found = index.search(query.data(), neighbours);
        found.dump_to(keys.data(), distances.data());
        benchmark::DoNotOptimize(keys.data());
    });
}

// The share of the true 50 nearest (an exact scan of the same vectors) that a
// search finds, over 200 queries: our wrapper, and the library at its default
// breadth.
void BM_Recall(benchmark::State &state, bool wrapper)
{
    static const auto ours = loadWrapper();
    static const us::index_dense_t raw = loadRaw(false);
    const auto &list = queries();
    constexpr std::size_t checked = 200;
    double found = 0;
    for (auto _ : state) {
        found = 0;
        std::vector<us::default_key_t> exactKeys(neighbours), keys(neighbours);
        std::vector<float> distances(neighbours);
        for (std::size_t i = 0; i < checked; ++i) {
            auto exact = raw.search(list[i].data(), neighbours, us::index_dense_t::any_thread(), true);
            exact.dump_to(exactKeys.data(), distances.data());
            std::vector<std::uint64_t> approximate;
            if (wrapper) {
                approximate = ours->search(list[i], neighbours).keys;
            } else {
                auto result = raw.search(list[i].data(), neighbours);
                keys.assign(neighbours, 0);
                approximate.assign(keys.begin(), keys.begin() + std::ptrdiff_t(result.dump_to(keys.data(), distances.data())));
            }
            std::sort(approximate.begin(), approximate.end());
            for (std::size_t k = 0; k < exact.size(); ++k)
                found += std::binary_search(approximate.begin(), approximate.end(), exactKeys[k]) ? 1 : 0;
        }
    }
    state.counters["recall"] = found / double(checked * neighbours);
    state.counters["vectors"] = double(vectorCount);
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

} // namespace

BENCHMARK(BM_SearchWrapper)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_SearchRaw, loaded, false)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_SearchRaw, view, true)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_Recall, wrapper, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Recall, raw, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadWrapper)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadRaw, loaded, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadRaw, view, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Rebuild)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
