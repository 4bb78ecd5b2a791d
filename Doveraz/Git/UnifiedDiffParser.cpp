#include "Doveraz/Git/UnifiedDiffParser.h"

#include "Platform/Foundation/Text.h"

#include <QRandomGenerator>

#include <array>
#include <cstring>

namespace doveraz {

namespace {

// Row ids only tell rows apart in a list. QUuid::createUuid asks the kernel
// for every id, which costs most of a large diff's parse; a version 4 id from
// the seeded generator is as unique for this purpose.
QUuid rowId()
{
    std::array<quint32, 4> words;
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    std::array<char, 16> bytes;
    std::memcpy(bytes.data(), words.data(), bytes.size());
    bytes[6] = char((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = char((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

bool isFileHeader(QStringView line)
{
    return line.startsWith(u"diff --git ") || line.startsWith(u"index ") || line.startsWith(u"--- ")
        || line.startsWith(u"+++ ") || line.startsWith(u"\\ No newline at end of file");
}

DiffRow headerRow(DiffRow::Kind kind, QStringView line)
{
    const QString text = line.toString();
    return {rowId(), kind, std::nullopt, text, text};
}

DiffRow lineRow(DiffRow::Kind kind, std::optional<qint64> number, QStringView line)
{
    return {rowId(), kind, number, line.mid(1).toString(), std::nullopt};
}

// The first non-empty piece before or between commas, as a decimal integer.
std::optional<qint64> rangeStart(QStringView rangeWithoutSign)
{
    for (const QStringView piece : rangeWithoutSign.split(u',', Qt::SkipEmptyParts))
        return parseDecimalInteger(piece);
    return std::nullopt;
}

} // namespace

std::optional<std::pair<qint64, qint64>> UnifiedDiffParser::parseHunkHeader(QStringView line)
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
    const std::optional<qint64> oldStart = rangeStart(*oldRange);
    const std::optional<qint64> newStart = rangeStart(*newRange);
    if (!oldStart || !newStart)
        return std::nullopt;
    return std::pair{*oldStart, *newStart};
}

QList<DiffRow> UnifiedDiffParser::parse(const QString &diffText)
{
    QList<QStringView> lines = QStringView(diffText).split(u'\n');
    // A final "\n" ends the last line rather than starting an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    QList<DiffRow> rows;
    rows.reserve(lines.size());
    qint64 lineNumber = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        if (line.startsWith(u"@@")) {
            rows.append(headerRow(DiffRow::Kind::hunkHeader, line));
            if (const auto starts = parseHunkHeader(line))
                lineNumber = starts->second;
        } else if (isFileHeader(line)) {
            rows.append(headerRow(DiffRow::Kind::header, line));
        } else if (line.isEmpty()) {
            rows.append({rowId(), DiffRow::Kind::context, lineNumber++, QString(), std::nullopt});
        } else if (line.startsWith(u'-') && i + 1 < lines.size() && lines[i + 1].startsWith(u'+')) {
            rows.append(lineRow(DiffRow::Kind::addition, lineNumber++, lines[i + 1]));
            rows.append(lineRow(DiffRow::Kind::deletion, std::nullopt, line));
            ++i;
        } else if (line.startsWith(u' ')) {
            rows.append(lineRow(DiffRow::Kind::context, lineNumber++, line));
        } else if (line.startsWith(u'+')) {
            rows.append(lineRow(DiffRow::Kind::addition, lineNumber++, line));
        } else if (line.startsWith(u'-')) {
            rows.append(lineRow(DiffRow::Kind::deletion, std::nullopt, line));
        } else {
            rows.append(headerRow(DiffRow::Kind::header, line));
        }
    }
    return rows;
}

} // namespace doveraz
