/*
 * Keeps line starts as a sorted list of byte offsets, so a position is looked up by binary search
 * and an edit patches the list without rescanning the text.
 */
#include "Doveraz/Editor/LineIndex.h"

#include <algorithm>
#include <cstring>

namespace doveraz {

LineIndex::LineIndex(std::vector<qsizetype> starts)
    : m_starts(std::move(starts))
{
}

std::vector<qsizetype> LineIndex::startsOf(const QByteArray &text)
{
    std::vector<qsizetype> starts{0};
    const char *data = text.constData();
    const char *end = data + text.size();
    // A newline at the very end adds a start equal to the text's size, an empty last line.
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p))));)
        starts.push_back(qsizetype(++p - data));
    return starts;
}

int LineIndex::lineAt(qsizetype position) const
{
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), position);
    return int(after - m_starts.begin()) - 1;
}

void LineIndex::edit(qsizetype start, qsizetype removedLength, const QByteArray &inserted)
{
    // A start equal to the edit's start stays, as its newline lies before the removed bytes; one
    // equal to their end goes, its newline being the last of them. Removing 1 byte at 1 turns 0,
    // 2, 4 into 0, 3.
    const auto first = std::upper_bound(m_starts.begin(), m_starts.end(), start);
    const auto last = std::upper_bound(first, m_starts.end(), start + removedLength);
    std::vector<qsizetype> added;
    for (qsizetype at = inserted.indexOf('\n'); at >= 0; at = inserted.indexOf('\n', at + 1))
        added.push_back(start + at + 1);
    const qsizetype delta = inserted.size() - removedLength;
    auto after = m_starts.erase(first, last);
    after = m_starts.insert(after, added.begin(), added.end()) + qsizetype(added.size());
    for (; after != m_starts.end(); ++after)
        *after += delta;
}

} // namespace doveraz
