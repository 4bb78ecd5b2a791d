// With USearchFileCheck.cpp, the only file that includes the vector library.
// Both are compiled with the library's optimisation flags and, for the
// thread-sanitizer check, also without Qt (DOVERAZ_USEARCH_WITHOUT_QT).
#include "Doveraz/Index/USearchIndex.h"

#include "Doveraz/Index/IndexLock.h"
#include "Doveraz/Index/USearchError.h"
#include "Doveraz/Index/USearchFileCheck.h"
#ifndef DOVERAZ_USEARCH_WITHOUT_QT
#include "Doveraz/Index/VectorStoreError.h"
#endif

#include <usearch/index_dense.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <cstring>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace doveraz {

namespace {

using namespace unum::usearch;

using Index = index_dense_t;
using Key = Index::vector_key_t;
using Slot = Index::compressed_slot_t;
static_assert(sizeof(Key) == 8 && sizeof(Slot) == 4);

// Cosine distance as the library defines it (1 - a.b / (|a| |b|); 1 when one
// vector is zero, 0 when both are), in a loop built for the processor it runs
// on. The library's own loop is built for the baseline instruction set and
// waits on one running sum at a time; a search spends most of its time here.
// Two running sums of a register's width each keep the vector units busy.
// The sums come out in another order than the library's, so distances may
// differ in the last bit.
// The vector type is as wide as the registers of the instruction set the
// loop is built for: a wider one does not fit them, and the compiler then
// keeps the running sums in memory, which made the AVX2 loop several times
// slower than the narrower one. The helpers below are always inlined, so no
// call passes a vector across the ABI.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using Floats16 = float __attribute__((vector_size(64))); // AVX-512
using Floats8 = float __attribute__((vector_size(32)));  // AVX2
using Floats4 = float __attribute__((vector_size(16)));  // the baseline's SSE2

template<typename Floats>
constexpr std::size_t lanes = sizeof(Floats) / sizeof(float);

template<typename Floats>
[[gnu::always_inline]] inline Floats loadFloats(const float *p)
{
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template<typename Floats>
[[gnu::always_inline]] inline float sumOf(Floats v)
{
    float sum = 0;
    for (std::size_t j = 0; j < lanes<Floats>; ++j)
        sum += v[j];
    return sum;
}

template<typename Floats>
[[gnu::always_inline]] inline float cosineDistance(const float *a, const float *b, std::size_t length)
{
    constexpr std::size_t width = lanes<Floats>;
    Floats ab0 = {}, ab1 = {}, aa0 = {}, aa1 = {}, bb0 = {}, bb1 = {};
    std::size_t i = 0;
    for (; i + 2 * width <= length; i += 2 * width) {
        const Floats a0 = loadFloats<Floats>(a + i), a1 = loadFloats<Floats>(a + i + width);
        const Floats b0 = loadFloats<Floats>(b + i), b1 = loadFloats<Floats>(b + i + width);
        ab0 += a0 * b0;
        ab1 += a1 * b1;
        aa0 += a0 * a0;
        aa1 += a1 * a1;
        bb0 += b0 * b0;
        bb1 += b1 * b1;
    }
    float dot = sumOf(ab0 + ab1), normA = sumOf(aa0 + aa1), normB = sumOf(bb0 + bb1);
    for (; i < length; ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    if (normA == 0 || normB == 0)
        return normA == 0 && normB == 0 ? 0.0f : 1.0f;
    return 1 - dot / (std::sqrt(normA) * std::sqrt(normB));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

using MetricArgument = std::size_t; // the library passes pointers and the length as words

[[gnu::target("avx512f,avx512vl,fma")]] distance_punned_t cosineAvx512(MetricArgument a, MetricArgument b,
    MetricArgument length)
{
    return cosineDistance<Floats16>(reinterpret_cast<const float *>(a), reinterpret_cast<const float *>(b), length);
}

[[gnu::target("avx2,fma")]] distance_punned_t cosineAvx2(MetricArgument a, MetricArgument b, MetricArgument length)
{
    return cosineDistance<Floats8>(reinterpret_cast<const float *>(a), reinterpret_cast<const float *>(b), length);
}

distance_punned_t cosineBaseline(MetricArgument a, MetricArgument b, MetricArgument length)
{
    return cosineDistance<Floats4>(reinterpret_cast<const float *>(a), reinterpret_cast<const float *>(b), length);
}

metric_punned_t cosineMetric(std::size_t dimensions)
{
    static const auto function = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma"))
            return &cosineAvx512;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return &cosineAvx2;
        return &cosineBaseline;
    }();
    return metric_punned_t::stateless(dimensions, reinterpret_cast<std::uintptr_t>(function),
        metric_punned_signature_t::array_array_size_k, metric_kind_t::cos_k, scalar_kind_t::f32_k);
}

// The number of coordinates a vector effectively spreads over, from 1 (all on
// one) to its length (all alike): (sum of squares)^2 / sum of fourth powers.
double effectiveCoordinates(std::span<const float> vector)
{
    double squares = 0, fourths = 0;
    for (float x : vector) {
        const double x2 = double(x) * x;
        squares += x2;
        fourths += x2 * x2;
    }
    return fourths > 0 ? squares * squares / fourths : 0;
}

// A graph search walks from vector to vector towards the query and stops
// when no neighbour comes nearer. A query spread over only a few coordinates
// (a hashed bag of a few words) is nearly orthogonal to every stored vector:
// the walk finds no slope and stops among far vectors while the true nearest
// lie elsewhere (a two-word query over 1,600 pieces of code found 0 of its 10
// nearest at the default breadth). Such a query is scanned exactly unless
// exact scans are off; then it is searched this much wider, which covers a
// project-sized graph whole. Over 100,000 vectors the wide walk computes as
// many distances as the scan and still misses some of the nearest (few-word
// queries: recall@10 0.96, the scan 1.0, both ~70 ms).
constexpr double sparseQueryCoordinates = 64;
constexpr std::size_t sparseQueryBreadth = 4096;

// The least breadth of a graph search. At the library's 64, one of 200
// embedding-like queries over 100,000 vectors found none of its 10 nearest
// on one graph; 80 found them all there, for about an eighth more time per
// search (bench_USearchIndex, BM_RecallAt10Breadth).
constexpr std::size_t leastSearchBreadth = 80;

// Vectors of at most this many floats in all are scanned rather than walked.
constexpr std::size_t exactSearchFloats = std::size_t(4) << 20;

// Searches share the index, but each one needs a search context of the
// library; there are as many contexts as hardware threads.
std::size_t searchContexts()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

[[noreturn]] void refuseLength(std::size_t expected, std::size_t got)
{
#ifdef DOVERAZ_USEARCH_WITHOUT_QT
    throw USearchError("Embedding size mismatch: expected " + std::to_string(expected) + ", got "
        + std::to_string(got));
#else
    auto asInt = [](std::size_t n) { return int(std::min<std::size_t>(n, INT_MAX)); };
    throw VectorStoreError::embeddingSizeMismatch(asInt(expected), asInt(got), QUrl());
#endif
}

// A read-only mapping of a whole file, unmapped with its owner. A viewed
// index reads its vectors and graph from it; the library is handed the bytes
// only, so the index must go before its mapping.
class FileMapping
{
public:
    explicit FileMapping(int descriptor)
    {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0)
            throw USearchError("Cannot open the index file: " + std::string(std::strerror(errno)));
        m_size = std::size_t(status.st_size);
        if (m_size == 0)
            return;   // nothing to map; the layout check refuses it
        void *mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, descriptor, 0);
        if (mapped == MAP_FAILED)
            throw USearchError("Cannot open the index file: " + std::string(std::strerror(errno)));
        m_data = mapped;
    }
    ~FileMapping()
    {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    FileMapping(const FileMapping &) = delete;
    FileMapping &operator=(const FileMapping &) = delete;

    std::span<const char> bytes() const { return {static_cast<const char *>(m_data), m_data ? m_size : 0}; }
    // The library's handle on the bytes; it never unmaps them.
    memory_mapped_file_t borrowed() const { return memory_mapped_file_t(static_cast<byte_t *>(m_data), m_size); }

private:
    void *m_data = nullptr;
    std::size_t m_size = 0;
};

// A file the library read into an index is used with our distance and only
// with the parameters the index was made with.
void checkLoaded(Index &loaded, const metric_punned_t &metric, std::uint32_t dimensions)
{
    // Loading puts the library's own distance back.
    if (!loaded.try_change_metric(metric))
        throw USearchError("Failed to allocate memory for the index's distance function");
    if (loaded.dimensions() != dimensions || loaded.metric_kind() != metric_kind_t::cos_k
        || loaded.scalar_kind() != scalar_kind_t::f32_k)
        throw USearchError("The index file does not match the index's dimensions, metric or scalar type");
}

} // namespace

struct USearchIndex::Impl
{
    Impl(Index index, std::uint32_t dimensions, metric_punned_t metric, index_dense_config_t config)
        : index(std::move(index))
        , dimensions(dimensions)
        , metric(std::move(metric))
        , config(config)
        , freeContexts(std::ptrdiff_t(searchContexts()))
        , exactSearchLimit(exactSearchFloats / dimensions)
    {
    }

    static Index makeIndex(const metric_punned_t &metric, const index_dense_config_t &config)
    {
        auto made = Index::make(metric, config, default_free_value<Key>(), index_limits_t(0, searchContexts()));
        if (!made)
            throw USearchError(made.error.what());
        return std::move(made.index);
    }

    void checkLength(std::size_t length) const
    {
        if (length != dimensions)
            refuseLength(dimensions, length);
    }

    // The library's default search breadth misses some of the true nearest
    // vectors once k comes near it (49 of 50 at k=50). A search looks at two
    // and a half times the vectors it is asked for: on vectors with as
    // little structure as a 32-dimensional subspace, twice k found 98.7% of
    // the 50 nearest, two and a half times 99.3%, each step costing about
    // an eighth more time (bench_USearchIndex). The library walks at least as
    // wide as the results it is asked for, so a search asks for that many and
    // keeps the nearest it wants: each search has its own breadth, a narrow
    // one never pays for a wide one before it, and searches side by side
    // share no setting.
    static std::size_t graphBreadth(std::size_t wanted)
    {
        return std::max(leastSearchBreadth, (5 * wanted + 1) / 2);
    }

    // The file a viewed index lives in; declared before the index, which is
    // destroyed first.
    std::unique_ptr<FileMapping> mapping;
    Index index;
    bool viewing = false;
    const std::uint32_t dimensions;
    const metric_punned_t metric;
    const index_dense_config_t config;
    mutable IndexLock mutex;
    mutable std::counting_semaphore<> freeContexts;
    std::atomic<std::size_t> exactSearchLimit;

    // Keys whose adds are under way: the library's check for a held key
    // does not see them.
    std::mutex claimedKeysMutex;
    std::vector<Key> claimedKeys;

    // One of the library's contexts, held for one search or add. More callers
    // than contexts wait for one instead of failing.
    class Context
    {
    public:
        explicit Context(const Impl &d)
            : m_d(d)
        {
            m_d.freeContexts.acquire();
        }
        ~Context() { m_d.freeContexts.release(); }
        Context(const Context &) = delete;
        Context &operator=(const Context &) = delete;

    private:
        const Impl &m_d;
    };

    // The index held for adding, beside other adds.
    class AddLock
    {
    public:
        explicit AddLock(Impl &d)
            : m_d(&d)
        {
            d.mutex.lockAdding();
        }
        ~AddLock() { release(); }
        void release()
        {
            if (m_d)
                m_d->mutex.unlockAdding();
            m_d = nullptr;
        }
        AddLock(const AddLock &) = delete;
        AddLock &operator=(const AddLock &) = delete;

    private:
        Impl *m_d;
    };

    // A key taken for one add, refused while the index or another add under
    // way holds it.
    class KeyClaim
    {
    public:
        KeyClaim(Impl &d, Key key)
            : m_d(d)
            , m_key(key)
        {
            std::lock_guard keys(d.claimedKeysMutex);
            if (std::find(d.claimedKeys.begin(), d.claimedKeys.end(), key) != d.claimedKeys.end()
                || d.index.contains(key))
                return;
            d.claimedKeys.push_back(key);
            m_claimed = true;
        }
        ~KeyClaim()
        {
            if (!m_claimed)
                return;
            std::lock_guard keys(m_d.claimedKeysMutex);
            m_d.claimedKeys.erase(std::find(m_d.claimedKeys.begin(), m_d.claimedKeys.end(), m_key));
        }
        explicit operator bool() const { return m_claimed; }
        KeyClaim(const KeyClaim &) = delete;
        KeyClaim &operator=(const KeyClaim &) = delete;

    private:
        Impl &m_d;
        Key m_key;
        bool m_claimed = false;
    };

    // The index held for reading beside searches, with writers kept out: a save.
    class SaveLock
    {
    public:
        explicit SaveLock(IndexLock &mutex)
            : m_mutex(mutex)
        {
            m_mutex.lockSaves();
            m_mutex.lock_shared();
        }
        ~SaveLock()
        {
            m_mutex.unlock_shared();
            m_mutex.unlockSaves();
        }
        SaveLock(const SaveLock &) = delete;
        SaveLock &operator=(const SaveLock &) = delete;

    private:
        IndexLock &m_mutex;
    };

    // The index held for a change. A viewed index lives in the file's mapping,
    // which the library never changes, so the first change copies it: hundreds of
    // megabytes at project size, seconds on a loaded machine. The copy only reads,
    // so it is made as a save is, searches going on beside it, and swapped in once
    // the index is held for writing.
    class ChangeLock
    {
    public:
        explicit ChangeLock(Impl &d)
            : m_d(d)
        {
            d.mutex.lockSaves();
            try {
                // Declared first, so unmapped after the viewed index (swapped
                // into copy) is gone.
                std::unique_ptr<FileMapping> released;
                std::optional<Index> copy;
                {
                    std::shared_lock reading(d.mutex);
                    if (d.viewing) {
                        auto copied = d.index.copy();
                        if (!copied)
                            throw USearchError(copied.error.what());
                        copy.emplace(std::move(copied.index));
                    }
                }
                d.mutex.lockWriting();
                if (copy) {
                    d.index = std::move(*copy);
                    d.viewing = false;
                    released = std::move(d.mapping);
                }
            } catch (...) {
                d.mutex.unlockSaves();
                throw;
            }
        }
        ~ChangeLock()
        {
            m_d.mutex.unlock();
            m_d.mutex.unlockSaves();
        }
        ChangeLock(const ChangeLock &) = delete;
        ChangeLock &operator=(const ChangeLock &) = delete;

    private:
        Impl &m_d;
    };
};

std::unique_ptr<USearchIndex> USearchIndex::make(USearchMetric metric, std::uint32_t dimensions,
    std::uint32_t connectivity, USearchScalar quantization)
{
    (void)metric;       // cosine is the only metric the index offers
    (void)quantization; // and 32-bit floats the only scalar type
    if (dimensions == 0)
        throw USearchError("An index needs at least one dimension");
    const metric_punned_t punned = cosineMetric(dimensions);
    index_dense_config_t config(connectivity);
    config.multi = false;
    Index index = Impl::makeIndex(punned, config);
    return std::unique_ptr<USearchIndex>(
        new USearchIndex(std::make_unique<Impl>(std::move(index), dimensions, punned, config)));
}

USearchIndex::USearchIndex(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

USearchIndex::~USearchIndex() = default;

std::uint32_t USearchIndex::dimensions() const
{
    return d->dimensions;
}

std::size_t USearchIndex::size() const
{
    std::shared_lock lock(d->mutex);
    return d->index.size();
}

std::size_t USearchIndex::capacity() const
{
    std::shared_lock lock(d->mutex);
    return d->index.capacity();
}

void USearchIndex::reserve(std::uint32_t capacity)
{
    Impl::ChangeLock lock(*d);
    if (!d->index.try_reserve(index_limits_t(capacity, searchContexts())))
        throw USearchError("Failed to reserve memory for the index!");
}

void USearchIndex::add(std::uint64_t key, std::span<const float> vector)
{
    d->checkLength(vector.size());
    // The library marks removed entries with this key.
    if (key == default_free_value<Key>())
        throw USearchError("The key is reserved for removed entries");
    for (;;) {
        Impl::AddLock lock(*d);
        if (d->viewing) {
            // The file's mapping is never changed: the first add copies it.
            lock.release();
            makeWritable();
            continue;
        }
        // The library's own check for a key it holds runs beside the other
        // adds, so two adds of one key could both pass it.
        Impl::KeyClaim claim(*d, key);
        if (!claim)
            throw USearchError("Duplicate keys not allowed in high-level wrappers");
        Impl::Context context(*d);
        auto result = d->index.add(key, vector.data(), Index::any_thread());
        if (!result)
            throw USearchError(result.error.what());
        return;
    }
}

void USearchIndex::makeWritable()
{
    Impl::ChangeLock lock(*d);
}

bool USearchIndex::remove(std::uint64_t key)
{
    Impl::ChangeLock lock(*d);
    auto result = d->index.remove(key);
    if (!result)
        throw USearchError(result.error.what());
    return result.completed > 0;
}

USearchIndex::SearchResult USearchIndex::search(std::span<const float> query, std::size_t count) const
{
    d->checkLength(query.size());
    SearchResult found;
    const std::size_t size = this->size();
    const std::size_t exactLimit = d->exactSearchLimit.load();
    const bool sparse = size > exactLimit && effectiveCoordinates(query) < sparseQueryCoordinates;
    const bool exact = size <= exactLimit || (sparse && exactLimit > 0);
    std::shared_lock lock(d->mutex);
    const std::size_t wanted = std::min(count, d->index.size());
    if (wanted == 0)
        return found;
    const std::size_t breadth = exact
        ? wanted
        : std::min(d->index.size(), sparse ? std::max(wanted, sparseQueryBreadth) : Impl::graphBreadth(wanted));

    // The library's result holds its context until it is destroyed.
    Impl::Context context(*d);
    auto result = d->index.search(query.data(), breadth, Index::any_thread(), exact);
    if (!result)
        throw USearchError(result.error.what());
    found.keys.resize(result.size());
    found.distances.resize(result.size());
    result.dump_to(found.keys.data(), found.distances.data());
    found.keys.resize(std::min(found.keys.size(), wanted));
    found.distances.resize(found.keys.size());
    found.computedDistances = result.computed_distances;
    return found;
}

std::size_t USearchIndex::exactSearchLimit() const
{
    return d->exactSearchLimit.load();
}

void USearchIndex::setExactSearchLimit(std::size_t vectors)
{
    d->exactSearchLimit.store(vectors);
}

void USearchIndex::save(const std::string &path) const
{
    Impl::SaveLock lock(d->mutex);
    auto result = d->index.save(path.c_str());
    if (!result)
        throw USearchError(result.error.what());
}

void USearchIndex::view(const std::string &path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw USearchError("Cannot open the index file: " + std::string(std::strerror(errno)));
    try {
        view(descriptor);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    ::close(descriptor);
}

void USearchIndex::view(int descriptor)
{
    auto mapping = std::make_unique<FileMapping>(descriptor);
    if (const std::string problem = usearchFileProblem(mapping->bytes(), d->dimensions); !problem.empty())
        throw USearchError(problem);
    // Declared before the new index: the one swapped out of this index
    // goes first, then its mapping.
    std::unique_ptr<FileMapping> previous;
    Index loaded = Impl::makeIndex(d->metric, d->config);
    if (auto result = loaded.view(mapping->borrowed()); !result)
        throw USearchError(result.error.what());
    checkLoaded(loaded, d->metric, d->dimensions);
    std::unique_lock lock(d->mutex);
    d->index = std::move(loaded);
    d->viewing = true;
    previous = std::exchange(d->mapping, std::move(mapping));
}

void USearchIndex::load(const std::string &path)
{
    memory_mapped_file_t file(path.c_str());
    if (auto opened = file.open_if_not(); !opened)
        throw USearchError("Cannot open the index file: " + std::string(opened.error.what()));
    if (const std::string problem = usearchFileProblem({file.data(), file.size()}, d->dimensions); !problem.empty())
        throw USearchError(problem);
    std::unique_ptr<FileMapping> previous;
    Index loaded = Impl::makeIndex(d->metric, d->config);
    if (auto result = loaded.load(std::move(file)); !result)
        throw USearchError(result.error.what());
    checkLoaded(loaded, d->metric, d->dimensions);
    std::unique_lock lock(d->mutex);
    d->index = std::move(loaded);
    d->viewing = false;
    previous = std::move(d->mapping);
}

} // namespace doveraz
