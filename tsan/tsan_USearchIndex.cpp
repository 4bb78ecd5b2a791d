// Concurrent use of the vector index under ThreadSanitizer: reader threads
// search while a writer adds, reserves, removes and saves. See CMakeLists.txt.
#include "Doveraz/Index/USearchError.h"
#include "Doveraz/Index/USearchIndex.h"
#include "tests/support/RandomVectors.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace doveraz;

namespace {

constexpr std::uint32_t dimensions = 96;
constexpr std::size_t initialCount = 200;
constexpr std::size_t totalCount = 1200;
constexpr int readerCount = 4;

bool fail(const char *what)
{
    std::fprintf(stderr, "tsan_USearchIndex: %s\n", what);
    return false;
}

bool run()
{
    const auto vectors = test::randomUnitVectors(totalCount, dimensions, 42);
    auto index = USearchIndex::make(USearchMetric::cos, dimensions, 32, USearchScalar::f32);
    index->reserve(initialCount);
    for (std::uint64_t key = 0; key < initialCount; ++key)
        index->add(key, vectors[key]);

    const auto path = std::filesystem::temp_directory_path() / ("tsan_USearchIndex_" + std::to_string(::getpid()) + ".usearch");
    std::atomic<bool> writing{true};
    std::atomic<int> wrongResults{0};
    std::atomic<int> errors{0};
    std::atomic<long> searches{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < readerCount; ++r)
        readers.emplace_back([&, r] {
            std::size_t i = std::size_t(r);
            while (writing.load(std::memory_order_relaxed)) {
                try {
                    const std::uint64_t key = i % initialCount;
                    const auto found = index->search(vectors[key], 50);
                    if (found.keys.size() != 50 || found.keys.front() != key || index->size() < initialCount)
                        ++wrongResults;
                } catch (const std::exception &) {
                    ++errors;
                }
                ++searches;
                ++i;
            }
        });

    std::size_t removed = 0;
    try {
        for (std::uint64_t key = initialCount; key < totalCount; ++key) {
            if (index->size() == index->capacity())
                index->reserve(std::uint32_t(index->capacity() + 100));
            index->add(key, vectors[key]);
            // Removals stay clear of the keys the readers look for.
            if (key % 97 == 0 && index->remove(key - 1))
                ++removed;
            if (key % 400 == 0)
                index->save(path.string());
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tsan_USearchIndex: writer failed: %s\n", error.what());
        ++errors;
    }
    writing = false;
    for (auto &reader : readers)
        reader.join();

    index->save(path.string());
    auto loaded = USearchIndex::make(USearchMetric::cos, dimensions, 32, USearchScalar::f32);
    loaded->load(path.string());
    std::filesystem::remove(path);

    if (errors.load())
        return fail("an operation threw");
    if (wrongResults.load())
        return fail("a search found the wrong vectors");
    if (searches.load() == 0)
        return fail("no search ran beside the writer");
    if (index->size() != totalCount - removed || loaded->size() != index->size())
        return fail("the index lost vectors");
    std::printf("tsan_USearchIndex: ok (%ld searches beside %zu adds)\n", searches.load(), totalCount - initialCount);
    return true;
}

} // namespace

int main()
{
    try {
        return run() ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tsan_USearchIndex: %s\n", error.what());
        return 1;
    }
}
