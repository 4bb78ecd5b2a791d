/*
 * Builds an Aho-Corasick automaton, which finds many byte strings in one pass over a text. The
 * constructor grows a trie, groups the string indexes by the node they end at, and then links each
 * node to its longest proper suffix in the trie. That order matters, since the links need the
 * finished trie and the counts of endings. Edges from the root sit in an array indexed by byte,
 * the others in one open-addressing hash table that addEdge fills.
 */
#include "Platform/Foundation/MultiStringSearch.h"

#include <algorithm>
#include <numeric>

namespace doveraz {

namespace {

// Must be a power of two, because probing wraps with a mask of size - 1.
constexpr std::size_t firstEdgeSlots = 16;

} // namespace

MultiStringSearch::MultiStringSearch(const std::vector<QByteArray> &strings, bool ignoreAsciiCase)
{
    std::iota(m_fold.begin(), m_fold.end(), 0);
    if (ignoreAsciiCase) {
        // Strings are folded before they enter the trie, so "Ab" and "aB" end at the same node.
        for (int c = 'A'; c <= 'Z'; ++c)
            m_fold[c] = static_cast<unsigned char>(c - 'A' + 'a');
    }
    m_fromRoot.fill(-1);
    m_edgeKeys.assign(firstEdgeSlots, 0);
    m_edgeTargets.assign(firstEdgeSlots, 0);
    // The 4 is the number of index bits for 16 slots, so it has to change together with
    // firstEdgeSlots.
    m_shift = 64 - 4;

    // The trie of the strings, with each node's parent and the byte to it.
    m_nodes.emplace_back();
    std::vector<std::int32_t> parent{0};
    std::vector<unsigned char> byteTo{0};
    std::vector<std::int32_t> depth{0};
    std::vector<std::int32_t> endOf(strings.size(), 0);
    for (std::size_t index = 0; index < strings.size(); ++index) {
        std::int32_t node = 0;
        for (const char c : strings[index]) {
            const unsigned char byte = m_fold[static_cast<unsigned char>(c)];
            std::int32_t next = child(node, byte);
            if (next < 0) {
                next = std::int32_t(m_nodes.size());
                m_nodes.emplace_back();
                parent.push_back(node);
                byteTo.push_back(byte);
                depth.push_back(depth[node] + 1);
                addEdge(node, byte, next);
            }
            node = next;
        }
        endOf[index] = node;
        // An empty string ends at the root, node 0, and is left out here and below, so it is never
        // listed as ending anywhere.
        if (node > 0)
            ++m_nodes[node].endsHere;
    }

    // Each node's strings side by side, in the order given.
    std::int32_t first = 0;
    for (Node &node : m_nodes) {
        node.firstString = first;
        first += node.endsHere;
        // The count is cleared to serve as the fill position below, which brings it back to the
        // same number. Counts of 0, 2 and 1 give first positions 0, 0 and 2.
        node.endsHere = 0;
    }
    m_strings.resize(first);
    for (std::size_t index = 0; index < strings.size(); ++index) {
        Node &node = m_nodes[endOf[index]];
        if (endOf[index] > 0)
            m_strings[node.firstString + node.endsHere++] = std::int32_t(index);
    }

    // Fails in order of depth: a node's fail is shallower than the node.
    std::vector<std::int32_t> byDepth(m_nodes.size());
    std::iota(byDepth.begin(), byDepth.end(), 0);
    std::stable_sort(byDepth.begin(), byDepth.end(), [&](std::int32_t a, std::int32_t b) { return depth[a] < depth[b]; });
    for (const std::int32_t node : byDepth) {
        if (depth[node] <= 1)
            continue;
        // With "he" and "she", the node for "she" steps from the fail of "sh", which is "h", by
        // 'e' to "he".
        const std::int32_t fail = step(m_nodes[parent[node]].fail, byteTo[node]);
        m_nodes[node].fail = fail;
        // Leads to the nearest node on the fail chain where a string ends, passing over those
        // where none does.
        m_nodes[node].nextEnding = m_nodes[fail].endsHere > 0 ? fail : m_nodes[fail].nextEnding;
    }
}

// Does not look for an existing edge; the constructor calls it only after child() found none.
void MultiStringSearch::addEdge(std::int32_t node, unsigned char byte, std::int32_t target)
{
    if (node == 0) {
        m_fromRoot[byte] = target;
        return;
    }
    // At most half full, so a look-up ends at a free slot soon.
    if (2 * (m_edgeCount + 1) > m_edgeKeys.size()) {
        std::vector<std::uint64_t> keys(2 * m_edgeKeys.size(), 0);
        std::vector<std::int32_t> targets(keys.size(), 0);
        keys.swap(m_edgeKeys);
        targets.swap(m_edgeTargets);
        // The shift must change before slotOf is called again, so that the old keys are spread
        // over the doubled table. With 16 slots this happens at the ninth edge.
        --m_shift;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == 0)
                continue;
            std::size_t slot = slotOf(keys[i]);
            while (m_edgeKeys[slot] != 0)
                slot = (slot + 1) & (m_edgeKeys.size() - 1);
            m_edgeKeys[slot] = keys[i];
            m_edgeTargets[slot] = targets[i];
        }
    }
    const std::uint64_t key = edgeKey(node, byte);
    std::size_t slot = slotOf(key);
    while (m_edgeKeys[slot] != 0)
        slot = (slot + 1) & (m_edgeKeys.size() - 1);
    m_edgeKeys[slot] = key;
    m_edgeTargets[slot] = target;
    ++m_edgeCount;
}

} // namespace doveraz
