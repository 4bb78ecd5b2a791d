#include "Doveraz/Git/UnifiedDiffParser.h"

#include "Platform/Foundation/Text.h"

#include <QRandomGenerator>
#include <QtAlgorithms>
#include <QtEndian>

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>

namespace doveraz {

namespace {

// Row ids only tell rows apart in a list. QUuid::createUuid asks the kernel
// for every id, and even the shared generator takes a lock per call: a parse
// draws one random version 4 id from the shared generator and numbers its
// rows on from it, which keeps them apart within the parse and, by the 122
// random bits, from the rows of any other parse.
class RowIds
{
public:
    RowIds()
        : m_high(QRandomGenerator::global()->generate64())
        , m_low(QRandomGenerator::global()->generate64())
    {
    }

    QUuid next()
    {
        const std::uint64_t low = m_low + m_count++;
        QUuid id;
        id.data1 = uint(m_high >> 32);
        id.data2 = ushort(m_high >> 16);
        id.data3 = ushort((m_high & 0x0fff) | 0x4000); // version 4
        // The count runs in the 62 bits below the RFC 4122 variant.
        qToBigEndian((low & 0x3fffffffffffffffull) | 0x8000000000000000ull, id.data4);
        return id;
    }

private:
    const std::uint64_t m_high;
    const std::uint64_t m_low;
    std::uint64_t m_count = 0;
};

bool isFileHeader(QStringView line)
{
    return line.startsWith(u"diff --git ") || line.startsWith(u"index ") || line.startsWith(u"--- ")
        || line.startsWith(u"+++ ") || line.startsWith(u"\\ No newline at end of file");
}

// The rows' texts in one block of memory: every text is a string of its own
// to its readers (null-terminated, shared until written to, copied then), but
// a diff of tens of thousands of lines costs one allocation, not one per row,
// and freeing the rows frees one block. The block is a copy of the whole diff
// made in one go; a row's text is the slice of it at its line's place, and
// the newline after it becomes its terminator.
class TextBlock
{
public:
    explicit TextBlock(QStringView diffText)
        : m_diffText(diffText.utf16())
    {
        std::tie(m_header, m_copy) = QTypedArrayData<char16_t>::allocate(diffText.size() + 1);
        Q_CHECK_PTR(m_header);
        if (!diffText.isEmpty())
            std::memcpy(m_copy, diffText.utf16(), diffText.size() * sizeof(char16_t));
        m_copy[diffText.size()] = u'\0';
    }
    ~TextBlock()
    {
        // The block's own reference; each text made holds one more.
        if (!m_header->deref())
            QTypedArrayData<char16_t>::deallocate(m_header);
    }
    TextBlock(const TextBlock &) = delete;
    TextBlock &operator=(const TextBlock &) = delete;

    // A piece of the diff text that ends where its line ends.
    QString take(QStringView lineEnd)
    {
        if (lineEnd.isEmpty())
            return QString(QStringLiteral(""));
        char16_t *start = m_copy + (lineEnd.utf16() - m_diffText);
        start[lineEnd.size()] = u'\0';
        // No other thread sees the block before the parse returns, so the
        // reference needs no atomic (locked) increment.
        m_header->ref_.storeRelaxed(m_header->ref_.loadRelaxed() + 1);
        return QString(QString::DataPointer(m_header, start, lineEnd.size()));
    }

private:
    const char16_t *m_diffText;
    QTypedArrayData<char16_t> *m_header = nullptr;
    char16_t *m_copy = nullptr;
};

// Rows are made in place at the end of the list, which holds one per line.
class RowMaker
{
public:
    RowMaker(QList<DiffRow> &rows, const QString &diffText, qsizetype lineCount)
        : m_rows(rows)
        , m_texts(diffText)
    {
        m_rows.reserve(lineCount);
    }

    void header(DiffRow::Kind kind, QStringView line)
    {
        QString text = m_texts.take(line);
        std::optional<QString> rawMarker = text;
        add(kind, std::nullopt, std::move(text), std::move(rawMarker));
    }
    void line(DiffRow::Kind kind, std::optional<qint64> number, QStringView line)
    {
        add(kind, number, m_texts.take(line.mid(1)), std::nullopt);
    }
    // An empty line outside a hunk: a context row without text.
    void emptyLine(qint64 number) { add(DiffRow::Kind::context, number, QString(), std::nullopt); }

private:
    // Made from its members and moved into place: no zeroed row written over.
    // Braces, not parentheses: clang 14 (the fuzz build's) lacks C++20's
    // aggregate initialisation from parentheses.
    void add(DiffRow::Kind kind, std::optional<qint64> number, QString text, std::optional<QString> rawMarker)
    {
        m_rows.emplaceBack(DiffRow{m_ids.next(), kind, number, std::move(text), std::move(rawMarker)});
    }

    QList<DiffRow> &m_rows;
    TextBlock m_texts;
    RowIds m_ids;
};

// The diff's lines in order, each without its newline, with a look at the
// one after; a final "\n" ends the last line rather than starting an empty
// one. Nothing is allocated: a diff of tens of thousands of lines is read in
// one pass.
class DiffLineReader
{
public:
    explicit DiffLineReader(QStringView text)
        : m_text(text)
        , m_next(lineFrom(0))
    {
    }

    // The next line into line; false when none is left.
    bool read(QStringView &line)
    {
        if (!m_next)
            return false;
        line = *m_next;
        m_next = lineFrom(m_nextEnd + 1);
        return true;
    }
    // The line that read() gives next, if any.
    const std::optional<QStringView> &peek() const { return m_next; }

    static qsizetype lineCount(QStringView text)
    {
        const char16_t *data = text.utf16();
        const qsizetype size = text.size();
        qsizetype newlines = 0;
        qsizetype i = 0;
#ifdef __SSE2__
        // Per 16-bit lane, one newline at most for each eight characters:
        // the lanes are summed before 65,535 rounds can fill them.
        const __m128i newline = _mm_set1_epi16(short(u'\n'));
        while (i + 8 <= size) {
            __m128i counts = _mm_setzero_si128();
            for (int round = 0; round < 0xffff && i + 8 <= size; ++round, i += 8) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
                counts = _mm_sub_epi16(counts, _mm_cmpeq_epi16(chunk, newline));
            }
            alignas(16) quint16 lanes[8];
            _mm_store_si128(reinterpret_cast<__m128i *>(lanes), counts);
            for (const quint16 lane : lanes)
                newlines += lane;
        }
#endif
        for (; i < size; ++i)
            newlines += data[i] == u'\n';
        return newlines + (size > 0 && data[size - 1] != u'\n');
    }

private:
    std::optional<QStringView> lineFrom(qsizetype start)
    {
        if (start >= m_text.size())
            return std::nullopt;
        m_nextEnd = newlineFrom(start);
        return m_text.sliced(start, m_nextEnd - start);
    }

    // The first newline at or after from, or the text's end. Eight characters
    // at a time where the processor has SSE2: a diff line is a few dozen
    // characters, too short for QStringView::indexOf's own vector search to
    // make up for the calls it takes to get there.
    qsizetype newlineFrom(qsizetype from) const
    {
        const char16_t *text = m_text.utf16();
        const qsizetype size = m_text.size();
        qsizetype i = from;
#ifdef __SSE2__
        for (; i + 8 <= size; i += 8) {
            if (const uint found = newlinesIn8(text + i))
                return i + qCountTrailingZeroBits(found) / 2;
        }
#endif
        for (; i < size; ++i) {
            if (text[i] == u'\n')
                return i;
        }
        return size;
    }

#ifdef __SSE2__
    // Two bits for each newline among the eight characters at text.
    static uint newlinesIn8(const char16_t *text)
    {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
        return uint(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, _mm_set1_epi16(short(u'\n')))));
    }
#endif

    QStringView m_text;
    qsizetype m_nextEnd = 0;
    std::optional<QStringView> m_next;
};

// One side of a hunk header: "-3,7" without its sign is "3,7".
struct HunkRange
{
    qint64 start = 0;
    std::optional<qint64> count; // absent when unreadable; git leaves out a count of 1
};

// The first non-empty piece before or between commas is the start, the next
// one the line count.
std::optional<HunkRange> hunkRange(QStringView rangeWithoutSign)
{
    const QList<QStringView> pieces = rangeWithoutSign.split(u',', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    // A line number carries no sign: "+-5" would number rows below zero.
    if (pieces[0].startsWith(u'+') || pieces[0].startsWith(u'-'))
        return std::nullopt;
    const std::optional<qint64> start = parseDecimalInteger(pieces[0]);
    if (!start)
        return std::nullopt;
    HunkRange range{*start, qint64(1)};
    if (pieces.size() > 1) {
        range.count = parseDecimalInteger(pieces[1]);
        if (range.count && *range.count < 0)
            range.count.reset();
    }
    return range;
}

std::optional<std::pair<HunkRange, HunkRange>> hunkRanges(QStringView line)
{
    if (!line.startsWith(u"@@"))
        return std::nullopt;
    const QList<QStringView> tokens = line.split(u' ', Qt::SkipEmptyParts);
    std::optional<QStringView> oldRange;
    std::optional<QStringView> newRange;
    // Only the ranges between the opening and closing "@@": the section text
    // after it may hold words like "->" that are no ranges.
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        const QStringView token = tokens[i];
        if (token.startsWith(u"@@"))
            break;
        if (token.startsWith(u'-'))
            oldRange = token.mid(1);
        else if (token.startsWith(u'+'))
            newRange = token.mid(1);
    }
    if (!oldRange || !newRange)
        return std::nullopt;
    const std::optional<HunkRange> oldSide = hunkRange(*oldRange);
    const std::optional<HunkRange> newSide = hunkRange(*newRange);
    if (!oldSide || !newSide)
        return std::nullopt;
    return std::pair{*oldSide, *newSide};
}

// Inside a hunk every line is content until the header's counts are used up:
// a removed "-- comment" reads "--- comment" and an added "++ x" reads "+++ x",
// which only outside a hunk are file headers.
class HunkLines
{
public:
    void start(const std::optional<std::pair<HunkRange, HunkRange>> &ranges)
    {
        m_oldLeft = 0;
        m_newLeft = 0;
        if (ranges && ranges->first.count && ranges->second.count) {
            m_oldLeft = *ranges->first.count;
            m_newLeft = *ranges->second.count;
        }
    }
    void end() { m_oldLeft = m_newLeft = 0; }

    bool inside() const { return m_oldLeft > 0 || m_newLeft > 0; }

    // Whether the line is content of the current hunk; the marker of a
    // missing final newline sits between content lines without being one.
    static bool isContent(QStringView line)
    {
        return line.isEmpty() || line.startsWith(u' ') || line.startsWith(u'+') || line.startsWith(u'-');
    }

    void use(QStringView line)
    {
        if (line.startsWith(u'-')) {
            m_oldLeft = std::max<qint64>(m_oldLeft - 1, 0);
        } else if (line.startsWith(u'+')) {
            m_newLeft = std::max<qint64>(m_newLeft - 1, 0);
        } else {
            m_oldLeft = std::max<qint64>(m_oldLeft - 1, 0);
            m_newLeft = std::max<qint64>(m_newLeft - 1, 0);
        }
    }

private:
    qint64 m_oldLeft = 0;
    qint64 m_newLeft = 0;
};

} // namespace

std::optional<std::pair<qint64, qint64>> UnifiedDiffParser::parseHunkHeader(QStringView line)
{
    const auto ranges = hunkRanges(line);
    if (!ranges)
        return std::nullopt;
    return std::pair{ranges->first.start, ranges->second.start};
}

QList<DiffRow> UnifiedDiffParser::parse(const QString &diffText)
{
    QList<DiffRow> rows;
    RowMaker make(rows, diffText, DiffLineReader::lineCount(diffText));
    qint64 lineNumber = 0;
    // A header may start at the largest 64-bit number: the count stops there
    // rather than wrapping below zero.
    const auto nextLineNumber = [&lineNumber] {
        const qint64 number = lineNumber;
        if (lineNumber < std::numeric_limits<qint64>::max())
            ++lineNumber;
        return number;
    };
    HunkLines hunk;
    DiffLineReader lines(diffText);
    QStringView line;
    while (lines.read(line)) {
        const bool addedLineFollows = lines.peek() && lines.peek()->startsWith(u'+');
        if (hunk.inside() && HunkLines::isContent(line)) {
            hunk.use(line);
            // The pair's added line must belong to the same hunk.
            if (line.startsWith(u'-') && hunk.inside() && addedLineFollows) {
                QStringView added;
                lines.read(added);
                hunk.use(added);
                make.line(DiffRow::Kind::addition, nextLineNumber(), added);
                make.line(DiffRow::Kind::deletion, std::nullopt, line);
            } else if (line.startsWith(u'+')) {
                make.line(DiffRow::Kind::addition, nextLineNumber(), line);
            } else if (line.startsWith(u'-')) {
                make.line(DiffRow::Kind::deletion, std::nullopt, line);
            } else {
                make.line(DiffRow::Kind::context, nextLineNumber(), line);
            }
            continue;
        }
        if (line.startsWith(u"@@")) {
            make.header(DiffRow::Kind::hunkHeader, line);
            const auto ranges = hunkRanges(line);
            if (ranges)
                lineNumber = ranges->second.start;
            hunk.start(ranges);
            continue;
        }
        if (!line.startsWith(u"\\ No newline at end of file"))
            hunk.end(); // a line no hunk can hold: the diff is cut short or miscounted
        if (isFileHeader(line)) {
            make.header(DiffRow::Kind::header, line);
        } else if (line.isEmpty()) {
            make.emptyLine(nextLineNumber());
        } else if (line.startsWith(u'-') && addedLineFollows) {
            QStringView added;
            lines.read(added);
            make.line(DiffRow::Kind::addition, nextLineNumber(), added);
            make.line(DiffRow::Kind::deletion, std::nullopt, line);
        } else if (line.startsWith(u' ')) {
            make.line(DiffRow::Kind::context, nextLineNumber(), line);
        } else if (line.startsWith(u'+')) {
            make.line(DiffRow::Kind::addition, nextLineNumber(), line);
        } else if (line.startsWith(u'-')) {
            make.line(DiffRow::Kind::deletion, std::nullopt, line);
        } else {
            make.header(DiffRow::Kind::header, line);
        }
    }
    return rows;
}

} // namespace doveraz
