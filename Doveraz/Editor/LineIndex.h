#pragma once

#include <QByteArray>

#include <vector>

namespace doveraz {

// The offsets at which the lines of a text start, kept up to date through
// edits in place: a copy or a new index of a large text per keystroke would
// cost more than the reparse.
class LineIndex
{
public:
    LineIndex() = default; // of the empty text
    explicit LineIndex(std::vector<qsizetype> starts);

    // The line starts of text; finding them in a large text takes a while.
    static std::vector<qsizetype> startsOf(const QByteArray &text);

    int count() const { return int(m_starts.size()); }
    // line must be one of the text's.
    qsizetype start(int line) const { return m_starts[size_t(line)]; }
    // The line holding position, which must be in the text or at its end.
    int lineAt(qsizetype position) const;

    // Follows the replacement of removedLength bytes at start by inserted:
    // the lines inside the removed text go, those of the inserted text come
    // in, and the rest after it move by the change in length.
    void edit(qsizetype start, qsizetype removedLength, const QByteArray &inserted);

private:
    std::vector<qsizetype> m_starts{0};
};

} // namespace doveraz
