#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <vector>

namespace doveraz {

// A set of byte strings looked for all at once (Aho-Corasick): one pass over
// a text finds every occurrence of every string, in time of the text's length
// and the occurrences, however many strings there are and however many of
// them begin alike. Without case, ASCII letters match either case (other
// bytes only themselves). Immutable once built, so any thread may search.
class MultiStringSearch
{
public:
    MultiStringSearch() = default;
    // Each string is known by its index in the list; an empty one is never found.
    explicit MultiStringSearch(const std::vector<QByteArray> &strings, bool ignoreAsciiCase = false);

    bool isEmpty() const { return m_nodes.size() <= 1; }

    // Calls found(index) for every string that ends at each byte of the
    // text, so once for each of its occurrences.
    template<typename Found>
    void search(QByteArrayView text, Found &&found) const
    {
        if (isEmpty())
            return;
        std::int32_t state = 0;
        for (const char c : text) {
            state = step(state, m_fold[static_cast<unsigned char>(c)]);
            for (std::int32_t at = m_nodes[state].endsHere ? state : m_nodes[state].nextEnding; at > 0;
                 at = m_nodes[at].nextEnding) {
                const Node &node = m_nodes[at];
                for (std::int32_t i = node.firstString; i < node.firstString + node.endsHere; ++i)
                    found(m_strings[i]);
            }
        }
    }

private:
    struct Node
    {
        std::int32_t fail = 0;        // the longest proper suffix that is a prefix of a string
        std::int32_t nextEnding = 0;  // the nearest node along the fails where strings end; 0 for none
        std::int32_t firstString = 0; // into m_strings
        std::int32_t endsHere = 0;    // how many strings end here
    };

    static std::uint64_t edgeKey(std::int32_t node, unsigned char byte)
    {
        return ((std::uint64_t(node) << 8) | byte) + 1;
    }
    std::size_t slotOf(std::uint64_t key) const
    {
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> m_shift);
    }
    std::int32_t child(std::int32_t node, unsigned char byte) const
    {
        if (node == 0)
            return m_fromRoot[byte];
        const std::uint64_t key = edgeKey(node, byte);
        for (std::size_t slot = slotOf(key);; slot = (slot + 1) & (m_edgeKeys.size() - 1)) {
            if (m_edgeKeys[slot] == key)
                return m_edgeTargets[slot];
            if (m_edgeKeys[slot] == 0)
                return -1;
        }
    }
    // Where a byte leads from a state: its edge, else the fails' (the root
    // at worst).
    std::int32_t step(std::int32_t state, unsigned char byte) const
    {
        for (;;) {
            const std::int32_t next = child(state, byte);
            if (next >= 0)
                return next;
            if (state == 0)
                return 0;
            state = m_nodes[state].fail;
        }
    }
    void addEdge(std::int32_t node, unsigned char byte, std::int32_t target);

    std::array<unsigned char, 256> m_fold{};
    std::array<std::int32_t, 256> m_fromRoot{};
    std::vector<Node> m_nodes;
    std::vector<std::int32_t> m_strings; // indices, grouped by the node they end at
    // The edges below the root: open addressing, keys 0 where free.
    std::vector<std::uint64_t> m_edgeKeys;
    std::vector<std::int32_t> m_edgeTargets;
    std::size_t m_edgeCount = 0;
    int m_shift = 64;
};

} // namespace doveraz
