#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace doveraz {

enum class USearchMetric { cos };
enum class USearchScalar { f32 };

// The approximate-nearest-neighbour index of the semantic index: one vector
// per key, every vector exactly dimensions() floats long. The library stays
// behind this class; its header never reaches the rest of the code.
//
// Thread safety: searches run side by side, and beside a save; adds run side
// by side (a build adds from several threads), never beside a search or a
// save; reserve, remove and load each take the index for themselves. Adds and
// changes wait for a running save.
//
// Errors: the library's failures throw USearchError. A vector or query of the
// wrong length is refused before it reaches the library, with
// VectorStoreError::embeddingSizeMismatch.
class USearchIndex
{
public:
    struct SearchResult
    {
        std::vector<std::uint64_t> keys; // nearest first
        std::vector<float> distances;    // cosine distance, smaller is nearer
        // The search's cost: the distances it worked out (every vector's for a scan).
        std::size_t computedDistances = 0;
    };

    // An empty index. Throws USearchError for parameters the library refuses.
    static std::unique_ptr<USearchIndex> make(USearchMetric metric, std::uint32_t dimensions,
        std::uint32_t connectivity, USearchScalar quantization);

    ~USearchIndex();
    USearchIndex(const USearchIndex &) = delete;
    USearchIndex &operator=(const USearchIndex &) = delete;

    std::uint32_t dimensions() const;
    std::size_t size() const;
    std::size_t capacity() const;

    // Room for capacity vectors in all; never shrinks the index.
    void reserve(std::uint32_t capacity);

    // Adds one vector under a new key; needs free capacity (reserve first).
    // Callable from several threads at once; of two adds of one key, one fails.
    void add(std::uint64_t key, std::span<const float> vector);

    // Copies a viewed index into memory of its own, while searches go on;
    // reserve, add and remove do it themselves, holding the index meanwhile.
    void makeWritable();

    // Removes the key's vector. False when the key was not there. On failure
    // the index is unchanged and the key stays.
    bool remove(std::uint64_t key);

    // The nearest vectors to the query, at most count and never more than size().
    // A graph search walks as wide as its own count needs, whatever searches
    // came before it.
    // An index of at most exactSearchLimit() vectors is scanned whole; a larger
    // one is searched through its graph, except for a query spread over only
    // a few coordinates (a few hashed words), which the graph cannot lead
    // anywhere and which is scanned too.
    SearchResult search(std::span<const float> query, std::size_t count) const;

    // Scanning every vector costs less than a graph search on a small index,
    // and is exact. The limit starts at about four million floats' worth of
    // vectors; 0 searches every index and every query through the graph.
    std::size_t exactSearchLimit() const;
    void setExactSearchLimit(std::size_t vectors);

    // The library's own file format. load() replaces this index's content with
    // the file's, after checking that the file is a whole, well-formed index
    // with this index's metric, scalar type and dimensions; on any failure it
    // throws and leaves the index as it was.
    void save(const std::string &path) const;
    void load(const std::string &path);
    // As load(), with the same checks, but the vectors and graph stay in a
    // read-only mapping of the file instead of being copied: searching starts
    // at once. The first change (reserve, add, remove) copies the index into
    // memory of its own. The file may be replaced or deleted meanwhile; it
    // must not be rewritten in place.
    void view(const std::string &path);
    // As view(path), of the file open at descriptor (the caller closes it
    // when it likes): the index is made of that very file's bytes, whatever
    // is renamed over its path meanwhile.
    void view(int descriptor);

private:
    struct Impl;
    explicit USearchIndex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace doveraz
