// The only file that includes the vector library. It is compiled with its own
// optimisation flags and, for the thread-sanitizer check, also without Qt
// (DOVERAZ_USEARCH_WITHOUT_QT).
#include "Doveraz/Index/USearchIndex.h"

#include "Doveraz/Index/USearchError.h"
#ifndef DOVERAZ_USEARCH_WITHOUT_QT
#include "Doveraz/Index/VectorStoreError.h"
#endif

#include <usearch/index_dense.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <cstring>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <thread>

namespace doveraz {

namespace {

using namespace unum::usearch;

using Index = index_dense_t;
using Key = Index::vector_key_t;
using Slot = Index::compressed_slot_t;
using Level = std::int16_t;
using NeighborCount = std::uint32_t;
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

// Bounds-checked reads over the bytes of an index file.
class ByteReader
{
public:
    ByteReader(const byte_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    std::size_t remaining() const { return m_size - m_offset; }

    template<typename T>
    bool read(T &value)
    {
        if (remaining() < sizeof(T))
            return false;
        std::memcpy(&value, m_data + m_offset, sizeof(T));
        m_offset += sizeof(T);
        return true;
    }

    bool skip(std::size_t bytes)
    {
        if (remaining() < bytes)
            return false;
        m_offset += bytes;
        return true;
    }

    const byte_t *here() const { return m_data + m_offset; }

private:
    const byte_t *m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

// The library trusts the structure of the files it loads: a damaged graph
// makes a later search read out of bounds. So the whole layout is checked
// first (vectors matrix, header, node levels, every neighbour list) against
// the file's size and this index's parameters. Returns an error text, or
// empty for a sound file.
std::string checkIndexFile(const byte_t *data, std::size_t size, std::size_t dimensions)
{
    const std::string corrupted = "The file is not a valid vector index (";
    ByteReader reader(data, size);

    std::uint32_t rows = 0;
    std::uint32_t rowBytes = 0;
    if (!reader.read(rows) || !reader.read(rowBytes))
        return corrupted + "too short)";
    if (rowBytes != dimensions * sizeof(float)) {
        if (rowBytes % sizeof(float) == 0)
            return "The index file holds vectors of " + std::to_string(rowBytes / sizeof(float))
                + " dimensions, expected " + std::to_string(dimensions);
        return corrupted + "vector size)";
    }
    if (!reader.skip(std::size_t(rows) * rowBytes))
        return corrupted + "truncated vectors)";

    index_dense_head_buffer_t headBuffer;
    if (reader.remaining() < sizeof(headBuffer))
        return corrupted + "truncated header)";
    std::memcpy(headBuffer, reader.here(), sizeof(headBuffer));
    reader.skip(sizeof(headBuffer));
    index_dense_head_t head{headBuffer};
    if (std::memcmp(headBuffer, default_magic(), std::strlen(default_magic())) != 0)
        return corrupted + "no index header)";
    if (head.version_major != USEARCH_VERSION_MAJOR)
        return "The index file was written by another version of the index library";
    if (head.kind_metric != metric_kind_t::cos_k || head.kind_scalar != scalar_kind_t::f32_k)
        return "The index file uses another metric or scalar type";
    if (head.kind_key != scalar_kind<Key>() || head.kind_compressed_slot != scalar_kind<Slot>())
        return corrupted + "key or slot type)";
    if (std::uint64_t(head.dimensions) != dimensions)
        return "The index file has " + std::to_string(std::uint64_t(head.dimensions)) + " dimensions, expected "
            + std::to_string(dimensions);
    if (bool(head.multi))
        return "The index file holds several vectors per key";
    if (std::uint64_t(head.count_present) + std::uint64_t(head.count_deleted) != rows)
        return corrupted + "vector count)";

    index_serialized_header_t graph;
    if (!reader.read(graph))
        return corrupted + "truncated graph header)";
    if (graph.size != rows)
        return corrupted + "graph size)";
    if (graph.size == 0)
        return reader.remaining() == 0 ? std::string() : corrupted + "trailing bytes)";
    constexpr std::uint64_t connectivityLimit = 1u << 16;
    if (graph.connectivity < 2 || graph.connectivity_base < graph.connectivity
        || graph.connectivity_base > connectivityLimit)
        return corrupted + "connectivity)";
    if (graph.max_level > std::uint64_t(std::numeric_limits<Level>::max()) || graph.entry_slot >= graph.size)
        return corrupted + "entry point)";

    const std::size_t count = rows;
    if (reader.remaining() / sizeof(Level) < count)
        return corrupted + "truncated levels)";
    std::vector<Level> levels(count);
    std::memcpy(levels.data(), reader.here(), count * sizeof(Level));
    reader.skip(count * sizeof(Level));

    const std::size_t baseBytes = sizeof(NeighborCount) + graph.connectivity_base * sizeof(Slot);
    const std::size_t upperBytes = sizeof(NeighborCount) + graph.connectivity * sizeof(Slot);
    std::size_t nodeBytes = 0;
    for (Level level : levels) {
        if (level < 0 || std::uint64_t(level) > graph.max_level)
            return corrupted + "node level)";
        nodeBytes += sizeof(Key) + sizeof(Level) + baseBytes + std::size_t(level) * upperBytes;
        if (nodeBytes > reader.remaining())
            return corrupted + "truncated nodes)";
    }
    if (nodeBytes != reader.remaining())
        return corrupted + "trailing bytes)";
    if (std::uint64_t(levels[graph.entry_slot]) != graph.max_level)
        return corrupted + "entry point level)";

    for (std::size_t node = 0; node < count; ++node) {
        Key key = 0;
        Level level = 0;
        reader.read(key);
        reader.read(level);
        if (level != levels[node])
            return corrupted + "node level)";
        for (Level l = 0; l <= level; ++l) {
            const std::size_t capacity = l == 0 ? graph.connectivity_base : graph.connectivity;
            NeighborCount neighbors = 0;
            reader.read(neighbors);
            if (neighbors > capacity)
                return corrupted + "neighbour count)";
            for (NeighborCount n = 0; n < neighbors; ++n) {
                Slot slot = 0;
                reader.read(slot);
                // A neighbour on level l must itself reach level l.
                if (slot >= count || levels[slot] < l)
                    return corrupted + "neighbour)";
            }
            reader.skip((capacity - neighbors) * sizeof(Slot));
        }
    }
    return {};
}

// The index's lock, in three modes: reading (searches, saves) shared among
// readers; adding shared among adds (the library builds its graph from
// several threads at once, but a search, an exact scan above all, must not
// see a node that is only half made); writing (reserve, remove, load, the
// copy of a viewed index) alone. The platform's shared mutex prefers readers,
// so a steady stream of searches would starve an add: whoever waits holds the
// turnstile, and newcomers of any mode queue behind it.
//
// A save only reads the index, but for as long as the disk takes (hundreds of
// megabytes at project size): it holds the lock for reading, and a writer or
// an add first waits for a running save outside the turnstile, so searches
// keep going beside the save instead of queueing behind a change that queues
// behind it. Lock order: saves, turnstile, state.
class IndexLock
{
public:
    // For writing, once a running save has ended.
    void lock()
    {
        std::lock_guard noSave(m_saving);
        lockWriting();
    }
    void unlock() { leave(Mode::writing); }
    void lock_shared() { enter(Mode::reading); }
    void unlock_shared() { leave(Mode::reading); }
    // For adding beside other adds, once a running save or change has ended.
    void lockAdding()
    {
        m_saving.lock_shared();
        enter(Mode::adding);
    }
    void unlockAdding()
    {
        leave(Mode::adding);
        m_saving.unlock_shared();
    }

    // Keeps writers and adds out without keeping readers out: held by a save,
    // and by a change while it reads the index before it writes (see ChangeLock).
    void lockSaves() { m_saving.lock(); }
    bool tryLockSaves() { return m_saving.try_lock(); }
    void unlockSaves() { m_saving.unlock(); }
    // For writing, by one who holds lockSaves().
    void lockWriting() { enter(Mode::writing); }

private:
    enum class Mode { reading, adding, writing };

    void enter(Mode mode)
    {
        std::lock_guard turn(m_turnstile);
        std::unique_lock state(m_state);
        m_left.wait(state, [&] {
            switch (mode) {
            case Mode::reading:
                return !m_writing && m_adders == 0;
            case Mode::adding:
                return !m_writing && m_readers == 0;
            case Mode::writing:
                break;
            }
            return !m_writing && m_readers == 0 && m_adders == 0;
        });
        switch (mode) {
        case Mode::reading:
            ++m_readers;
            break;
        case Mode::adding:
            ++m_adders;
            break;
        case Mode::writing:
            m_writing = true;
            break;
        }
    }

    void leave(Mode mode)
    {
        bool free = false;
        {
            std::lock_guard state(m_state);
            switch (mode) {
            case Mode::reading:
                free = --m_readers == 0;
                break;
            case Mode::adding:
                free = --m_adders == 0;
                break;
            case Mode::writing:
                m_writing = false;
                free = true;
                break;
            }
        }
        if (free)
            m_left.notify_all();
    }

    // Held exclusively by saves and changes, shared by adds.
    std::shared_mutex m_saving;
    std::mutex m_turnstile;
    std::mutex m_state;
    std::condition_variable m_left;
    std::size_t m_readers = 0;
    std::size_t m_adders = 0;
    bool m_writing = false;
};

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
    // an eighth more time (bench_USearchIndex). The breadth is index-wide
    // and only grows, so searches that run side by side never see it change
    // under them, and the common case (one k per project) changes it once.
    void widenSearch(std::size_t count)
    {
        std::size_t wanted = 0;
        {
            std::shared_lock lock(mutex);
            wanted = std::max(leastSearchBreadth, (5 * std::min(count, index.size()) + 1) / 2);
            if (index.expansion_search() >= wanted)
                return;
        }
        // A save or a first change's copy holds writers off for long: this
        // search goes on with the breadth there is, a later one widens it.
        if (!mutex.tryLockSaves())
            return;
        mutex.lockWriting();
        if (index.expansion_search() < wanted)
            index.change_expansion_search(wanted);
        mutex.unlock();
        mutex.unlockSaves();
    }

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
    if (!exact && !sparse)
        d->widenSearch(count);
    std::shared_lock lock(d->mutex);
    const std::size_t wanted = std::min(count, d->index.size());
    if (wanted == 0)
        return found;
    // The library searches at least as wide as the results it is asked for.
    const std::size_t breadth = sparse && !exact ? std::min(d->index.size(), std::max(wanted, sparseQueryBreadth)) : wanted;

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

void USearchIndex::load(const std::string &path)
{
    open(path, false);
}

void USearchIndex::view(const std::string &path)
{
    open(path, true);
}

void USearchIndex::open(const std::string &path, bool viewing)
{
    memory_mapped_file_t file(path.c_str());
    if (auto opened = file.open_if_not(); !opened)
        throw USearchError("Cannot open the index file: " + std::string(opened.error.what()));
    if (const std::string problem = checkIndexFile(file.data(), file.size(), d->dimensions); !problem.empty())
        throw USearchError(problem);

    Index loaded = Impl::makeIndex(d->metric, d->config);
    if (auto result = viewing ? loaded.view(std::move(file)) : loaded.load(std::move(file)); !result)
        throw USearchError(result.error.what());
    // Loading puts the library's own distance back.
    if (!loaded.try_change_metric(d->metric))
        throw USearchError("Failed to allocate memory for the index's distance function");
    if (loaded.dimensions() != d->dimensions || loaded.metric_kind() != metric_kind_t::cos_k
        || loaded.scalar_kind() != scalar_kind_t::f32_k)
        throw USearchError("The index file does not match the index's dimensions, metric or scalar type");

    std::unique_lock lock(d->mutex);
    d->index = std::move(loaded);
    d->viewing = viewing;
}

} // namespace doveraz
