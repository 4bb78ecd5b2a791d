// Concurrent use of the vector index under ThreadSanitizer: reader threads
// search while a writer adds, reserves, removes and saves; then several
// threads add at once (as a build does), two of them the same keys, while
// readers search. See CMakeLists.txt.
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
// Keys 0 to 199 are in the index before any thread starts and are never removed, so readers can
// rely on finding them. The writer adds 200 to 1199.
constexpr std::size_t initialCount = 200;
constexpr std::size_t totalCount = 1200;
constexpr int readerCount = 4;

// Returns false so that a check can report and leave in one statement, return fail(...).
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

    // The process id keeps two runs at the same time from writing the same file.
    const auto path = std::filesystem::temp_directory_path() / ("tsan_USearchIndex_" + std::to_string(::getpid()) + ".usearch");
    // Tells the readers when to stop. It carries no other data, so they load it relaxed; the joins
    // below order everything read afterwards.
    std::atomic<bool> writing{true};
    std::atomic<int> wrongResults{0};
    std::atomic<int> errors{0};
    std::atomic<long> searches{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < readerCount; ++r)
        readers.emplace_back([&, r] {
            // Each reader starts at its own number, so the readers mostly look up different keys
            // at a given moment. The modulo keeps them on the initial keys: i = 203 gives key 3.
            std::size_t i = std::size_t(r);
            while (writing.load(std::memory_order_relaxed)) {
                try {
                    const std::uint64_t key = i % initialCount;
                    const auto found = index->search(vectors[key], 50);
                    // A stored vector is its own nearest neighbour, so its key must come first.
                    // The size is tested before front(), which needs a non-empty result.
                    if (found.keys.size() != 50 || found.keys.front() != key || index->size() < initialCount)
                        ++wrongResults;
                } catch (const std::exception &) {
                    // An exception leaving a thread function would call std::terminate, so it is
                    // counted here and reported after the join.
                    ++errors;
                }
                ++searches;
                ++i;
            }
        });

    std::size_t removed = 0;
    try {
        for (std::uint64_t key = initialCount; key < totalCount; ++key) {
            // The index starts with room for initialCount, so the writer has to grow it in steps
            // while searches are running.
            if (index->size() == index->capacity())
                index->reserve(std::uint32_t(index->capacity() + 100));
            index->add(key, vectors[key]);
            // Removals stay clear of the keys the readers look for.
            if (key % 97 == 0 && index->remove(key - 1))
                ++removed;
            // Saves at keys 400 and 800, in the middle of the searches.
            if (key % 400 == 0)
                index->save(path.string());
        }
    } catch (const std::exception &error) {
        // The exception must not leave run() here: the readers would keep looping, and destroying
        // joinable threads calls std::terminate.
        std::fprintf(stderr, "tsan_USearchIndex: writer failed: %s\n", error.what());
        ++errors;
    }
    writing = false;
    for (auto &reader : readers)
        reader.join();

    index->save(path.string());
    auto loaded = USearchIndex::make(USearchMetric::cos, dimensions, 32, USearchScalar::f32);
    loaded->load(path.string());
    // Deleted before the checks, so a failed check leaves no file behind.
    std::filesystem::remove(path);

    if (errors.load())
        return fail("an operation threw");
    if (wrongResults.load())
        return fail("a search found the wrong vectors");
    // With no search during the writes, nothing ran concurrently and a pass would mean nothing.
    if (searches.load() == 0)
        return fail("no search ran beside the writer");
    // Multiples of 97 from 291 to 1164 each remove the key before them, 290 to 1163. If all ten
    // succeed, 1190 vectors remain, and the reloaded file must hold as many.
    if (index->size() != totalCount - removed || loaded->size() != index->size())
        return fail("the index lost vectors");
    std::printf("tsan_USearchIndex: ok (%ld searches beside %zu adds)\n", searches.load(), totalCount - initialCount);
    return true;
}

// Adders on their own keys, and two rivals racing for the same keys: every
// key ends up stored once, and each rival add of a key one of them got fails.
bool runConcurrentAdds()
{
    constexpr int adderCount = 3;
    const auto vectors = test::randomUnitVectors(totalCount, dimensions, 43);
    auto index = USearchIndex::make(USearchMetric::cos, dimensions, 32, USearchScalar::f32);
    // Room for all keys is reserved up front, since no adder calls reserve.
    index->reserve(std::uint32_t(totalCount));
    // Stored before the readers start, because they expect key 0 as the best match from their
    // first search.
    index->add(0, vectors[0]);

    std::atomic<bool> adding{true};
    std::atomic<int> errors{0};
    std::atomic<int> rivalWins{0};
    std::atomic<long> searches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (adding.load(std::memory_order_relaxed)) {
                try {
                    if (index->search(vectors[0], 10).keys.front() != 0)
                        ++errors;
                } catch (const std::exception &) {
                    ++errors;
                }
                ++searches;
            }
        });
    std::vector<std::thread> adders;
    for (int t = 0; t < adderCount; ++t)
        adders.emplace_back([&, t] {
            // Stepping by adderCount splits keys 1 to 599 without overlap: thread 0 takes 1, 4, 7,
            // thread 1 takes 2, 5, 8. Any exception here is therefore an error.
            for (std::uint64_t key = 1 + std::uint64_t(t); key < totalCount / 2; key += adderCount) {
                try {
                    index->add(key, vectors[key]);
                } catch (const std::exception &) {
                    ++errors;
                }
            }
        });
    for (int t = 0; t < 2; ++t)
        adders.emplace_back([&] {
            for (std::uint64_t key = totalCount / 2; key < totalCount; ++key) {
                try {
                    index->add(key, vectors[key]);
                    // Reached only when add did not throw, so this counts successful adds across
                    // both rivals.
                    ++rivalWins;
                } catch (const USearchError &) {
                    // The other rival stored it.
                }
            }
        });
    // The adders are joined before the flag is cleared, so the readers keep searching until the
    // last add is done.
    for (auto &adder : adders)
        adder.join();
    adding = false;
    for (auto &reader : readers)
        reader.join();

    if (errors.load())
        return fail("concurrent adds: an add or search failed");
    // The rivals share keys 600 to 1199, so exactly 600 adds must succeed. More means a duplicate
    // was accepted, fewer that a key was refused to both.
    if (rivalWins.load() != int(totalCount - totalCount / 2))
        return fail("concurrent adds: a key was stored twice or not at all");
    if (index->size() != totalCount)
        return fail("concurrent adds: the index lost vectors");
    // Samples keys 0, 37, 74 up to 1184, covering both the adders' and the rivals' ranges.
    for (std::uint64_t key = 0; key < totalCount; key += 37) {
        if (index->search(vectors[key], 1).keys.front() != key)
            return fail("concurrent adds: a vector is not found under its key");
    }
    std::printf("tsan_USearchIndex: ok (%d threads adding, %ld searches beside them)\n", adderCount + 2,
        searches.load());
    return true;
}

} // namespace

int main()
{
    try {
        // The second test is skipped if the first fails. The exit code is 0 only when both pass.
        return run() && runConcurrentAdds() ? 0 : 1;
    } catch (const std::exception &error) {
        // Catches what the tests do not handle themselves, such as a failure while building the
        // index or in the final save and load.
        std::fprintf(stderr, "tsan_USearchIndex: %s\n", error.what());
        return 1;
    }
}
