#include "Doveraz/Git/UnifiedDiffParser.h"

#include "Platform/Foundation/Text.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>

namespace doveraz {

namespace {

// Row ids only tell rows apart in a list. QUuid::createUuid asks the kernel
// for every id, and even the shared generator takes a lock per call; a
// version 4 id from a generator of the parse's own, seeded once from the
// shared one, is as unique for this purpose.
class RowIds
{
public:
    RowIds()
        : m_random(QRandomGenerator::global()->generate64())
    {
    }

    QUuid next()
    {
        const std::uint64_t high = m_random();
        const std::uint64_t low = m_random();
        QUuid id;
        id.data1 = uint(high >> 32);
        id.data2 = ushort(high >> 16);
        id.data3 = ushort((high & 0x0fff) | 0x4000); // version 4
        const std::uint64_t variantLow = (low & 0x3fffffffffffffffull) | 0x8000000000000000ull; // RFC 4122 variant
        for (int i = 0; i < 8; ++i)
            id.data4[i] = uchar(variantLow >> (56 - 8 * i));
        return id;
    }

private:
    std::mt19937_64 m_random;
};

bool isFileHeader(QStringView line)
{
    return line.startsWith(u"diff --git ") || line.startsWith(u"index ") || line.startsWith(u"--- ")
        || line.startsWith(u"+++ ") || line.startsWith(u"\\ No newline at end of file");
}

// The rows' texts in one block of memory: every text is a string of its own
// to its readers (null-terminated, shared until written to, copied then), but
// a diff of tens of thousands of lines costs one allocation, not one per row,
// and freeing the rows frees one block. Each row's text is a slice of a line
// of its own, so the diff's size and a terminator per line bound the block.
class TextBlock
{
public:
    TextBlock(const QString &diffText, qsizetype lineCount)
    {
        std::tie(m_header, m_next) = QTypedArrayData<char16_t>::allocate(diffText.size() + lineCount + 1);
        Q_CHECK_PTR(m_header);
    }
    ~TextBlock()
    {
        // The block's own reference; each text made holds one more.
        if (!m_header->deref())
            QTypedArrayData<char16_t>::deallocate(m_header);
    }
    TextBlock(const TextBlock &) = delete;
    TextBlock &operator=(const TextBlock &) = delete;

    QString take(QStringView text)
    {
        if (text.isEmpty())
            return QString(QStringLiteral(""));
        char16_t *start = m_next;
        std::copy(text.utf16(), text.utf16() + text.size(), start);
        start[text.size()] = u'\0';
        m_next += text.size() + 1;
        m_header->ref();
        return QString(QString::DataPointer(m_header, start, text.size()));
    }

private:
    QTypedArrayData<char16_t> *m_header = nullptr;
    char16_t *m_next = nullptr;
};

// Rows are made in place at the end of the list.
class RowMaker
{
public:
    RowMaker(QList<DiffRow> &rows, const QString &diffText, qsizetype lineCount)
        : m_rows(rows)
        , m_texts(diffText, lineCount)
    {
        m_rows.reserve(lineCount);
    }

    void header(DiffRow::Kind kind, QStringView line)
    {
        DiffRow &row = next(kind, std::nullopt);
        row.text = m_texts.take(line);
        row.rawMarker = row.text;
    }
    void line(DiffRow::Kind kind, std::optional<qint64> number, QStringView line)
    {
        next(kind, number).text = m_texts.take(line.mid(1));
    }
    // An empty line outside a hunk: a context row without text.
    void emptyLine(qint64 number) { next(DiffRow::Kind::context, number); }

private:
    DiffRow &next(DiffRow::Kind kind, std::optional<qint64> number)
    {
        DiffRow &row = m_rows.emplaceBack();
        row.id = m_ids.next();
        row.kind = kind;
        row.lineNumber = number;
        return row;
    }

    QList<DiffRow> &m_rows;
    TextBlock m_texts;
    RowIds m_ids;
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
    QList<QStringView> lines = QStringView(diffText).split(u'\n');
    // A final "\n" ends the last line rather than starting an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    QList<DiffRow> rows;
    RowMaker make(rows, diffText, lines.size());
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
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        if (hunk.inside() && HunkLines::isContent(line)) {
            hunk.use(line);
            // The pair's added line must belong to the same hunk.
            if (line.startsWith(u'-') && hunk.inside() && i + 1 < lines.size() && lines[i + 1].startsWith(u'+')) {
                hunk.use(lines[i + 1]);
                make.line(DiffRow::Kind::addition, nextLineNumber(), lines[i + 1]);
                make.line(DiffRow::Kind::deletion, std::nullopt, line);
                ++i;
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
        } else if (line.startsWith(u'-') && i + 1 < lines.size() && lines[i + 1].startsWith(u'+')) {
            make.line(DiffRow::Kind::addition, nextLineNumber(), lines[i + 1]);
            make.line(DiffRow::Kind::deletion, std::nullopt, line);
            ++i;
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
