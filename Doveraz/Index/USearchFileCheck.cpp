// Compiled as USearchIndex.cpp is: it includes the vector library, and two
// files built with other flags must not share the library's inline code.
#include "Doveraz/Index/USearchFileCheck.h"

#include <usearch/index_dense.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace doveraz {

namespace {

using namespace unum::usearch;

using Key = index_dense_t::vector_key_t;
using Slot = index_dense_t::compressed_slot_t;
using Level = std::int16_t;
using NeighborCount = std::uint32_t;
// The node sizes computed below count on 8-byte keys and 4-byte slots.
static_assert(sizeof(Key) == 8 && sizeof(Slot) == 4);

// Bounds-checked reads over the bytes of an index file.
class ByteReader
{
public:
    ByteReader(const byte_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    // Cannot wrap below zero, because read and skip never move m_offset past m_size.
    std::size_t remaining() const { return m_size - m_offset; }

    // Copies with memcpy because a field may sit at any alignment. When too few bytes are left,
    // neither the value nor the position changes.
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

} // namespace

// Checks in file order and returns at the first mismatch, since each part's size follows from
// fields already accepted.
std::string usearchFileProblem(std::span<const char> file, std::size_t dimensions)
{
    const std::string corrupted = "The file is not a valid vector index (";
    ByteReader reader(file.data(), file.size());

    std::uint32_t rows = 0;
    std::uint32_t rowBytes = 0;
    if (!reader.read(rows) || !reader.read(rowBytes))
        return corrupted + "too short)";
    // With 1536 dimensions a row must be 6144 bytes. A row of 3072 is reported as 768 dimensions,
    // while 3070 is no whole number of floats.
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
    // The head reads its fields out of headBuffer, so the buffer has to outlive it.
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
    // Removed entries keep their row: 90 present and 10 deleted need 100 rows.
    if (std::uint64_t(head.count_present) + std::uint64_t(head.count_deleted) != rows)
        return corrupted + "vector count)";

    index_serialized_header_t graph;
    if (!reader.read(graph))
        return corrupted + "truncated graph header)";
    if (graph.size != rows)
        return corrupted + "graph size)";
    // An empty graph ends here, before the entry point check, which no slot could pass with a size
    // of 0.
    if (graph.size == 0)
        return reader.remaining() == 0 ? std::string() : corrupted + "trailing bytes)";
    // Bounds the list sizes computed below: a base list takes at most 4 + 65536 * 4 = 262148
    // bytes.
    constexpr std::uint64_t connectivityLimit = 1u << 16;
    if (graph.connectivity < 2 || graph.connectivity_base < graph.connectivity
        || graph.connectivity_base > connectivityLimit)
        return corrupted + "connectivity)";
    // The entry slot indexes levels further down, so it must be in range first.
    if (graph.max_level > std::uint64_t(std::numeric_limits<Level>::max()) || graph.entry_slot >= graph.size)
        return corrupted + "entry point)";

    const std::size_t count = rows;
    // Dividing what is left avoids a product that could overflow, and the test comes before memory
    // is taken for the levels.
    if (reader.remaining() / sizeof(Level) < count)
        return corrupted + "truncated levels)";
    std::vector<Level> levels(count);
    std::memcpy(levels.data(), reader.here(), count * sizeof(Level));
    reader.skip(count * sizeof(Level));

    // Each list is a count followed by room for its full capacity, used or not. With connectivity
    // 32 and base 64 that is 260 bytes on level 0 and 132 on each level above, so a level 2 node
    // takes 8 + 2 + 260 + 264 = 534 bytes.
    const std::size_t baseBytes = sizeof(NeighborCount) + graph.connectivity_base * sizeof(Slot);
    const std::size_t upperBytes = sizeof(NeighborCount) + graph.connectivity * sizeof(Slot);
    std::size_t nodeBytes = 0;
    for (Level level : levels) {
        if (level < 0 || std::uint64_t(level) > graph.max_level)
            return corrupted + "node level)";
        nodeBytes += sizeof(Key) + sizeof(Level) + baseBytes + std::size_t(level) * upperBytes;
        // Tested after each node, so the sum stops growing as soon as it passes the file's end.
        if (nodeBytes > reader.remaining())
            return corrupted + "truncated nodes)";
    }
    if (nodeBytes != reader.remaining())
        return corrupted + "trailing bytes)";
    if (std::uint64_t(levels[graph.entry_slot]) != graph.max_level)
        return corrupted + "entry point level)";

    // The reads in this pass go unchecked because the levels have already accounted for exactly
    // the bytes that remain.
    for (std::size_t node = 0; node < count; ++node) {
        Key key = 0;
        Level level = 0;
        reader.read(key);
        reader.read(level);
        // The node repeats its level; a different one would put the walk out of step with the
        // sizes summed above.
        if (level != levels[node])
            return corrupted + "node level)";
        for (Level l = 0; l <= level; ++l) {
            const std::size_t capacity = l == 0 ? graph.connectivity_base : graph.connectivity;
            NeighborCount neighbors = 0;
            reader.read(neighbors);
            // A larger count would run into the next list and make the subtraction in the skip
            // below wrap.
            if (neighbors > capacity)
                return corrupted + "neighbour count)";
            for (NeighborCount n = 0; n < neighbors; ++n) {
                Slot slot = 0;
                reader.read(slot);
                // A neighbour on level l must itself reach level l.
                if (slot >= count || levels[slot] < l)
                    return corrupted + "neighbour)";
            }
            // Passes over the unused slots without judging their content: 10 neighbours of 64
            // leave 54 slots, 216 bytes.
            reader.skip((capacity - neighbors) * sizeof(Slot));
        }
    }
    return {};
}

} // namespace doveraz
