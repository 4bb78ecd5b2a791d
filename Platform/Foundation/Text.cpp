/*
 * Converts identifiers, URLs, paths, dates, numbers and plain strings to and from fixed text
 * forms. The path functions build on each other: isInsideFolder resolves both sides through
 * realPath, then has relativePath compare them as text. The parsers return nullopt for input that
 * does not fit their form.
 */
#include "Platform/Foundation/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

namespace doveraz {

QString uuidText(const QUuid &uuid)
{
    // Written upper-case at once: the store and the wire write one per
    // record, and toString().toUpper() makes three strings.
    QString text(36, Qt::Uninitialized);
    // 36 is 32 hex digits and 4 hyphens, with no braces; each must be written, as the buffer
    // starts uninitialized.
    writeUuidText(uuid, reinterpret_cast<char16_t *>(text.data()));
    return text;
}

QString urlString(const QUrl &url)
{
    // Fully encoded URLs are pure ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
}

QUrl fileUrl(const QString &path)
{
    const QFileInfo info(path);
    QString absolute = QDir::cleanPath(info.absoluteFilePath());
    // This asks the disk: a folder that does not exist yet gets no slash, so its URL changes once
    // it is made.
    if (info.isDir() && !absolute.endsWith(QLatin1Char('/')))
        absolute += QLatin1Char('/');
    return QUrl::fromLocalFile(absolute);
}

QString relativePath(const QString &file, const QString &root)
{
    const QString cleanFile = QDir::cleanPath(QDir(file).absolutePath());
    QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    // The closing slash makes the prefix end at a whole name: root /a/b must not match /a/bc/x. It
    // also makes the root itself give an empty result.
    if (!cleanRoot.endsWith(QLatin1Char('/')))
        cleanRoot += QLatin1Char('/');
    if (cleanFile.size() <= cleanRoot.size() || !cleanFile.startsWith(cleanRoot))
        return {};
    return cleanFile.mid(cleanRoot.size());
}

QString realPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QStringList parts = QFileInfo(path).absoluteFilePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The longest part that is there is resolved by the file system; the rest
    // holds no link yet and is cleaned as text.
    for (qsizetype existing = parts.size(); existing >= 0; --existing) {
        const QString head = QLatin1Char('/') + parts.mid(0, existing).join(QLatin1Char('/'));
        const QFileInfo info(head);
        // exists() follows links and is false for a dangling one. Without the isSymLink() test
        // such a link would be passed over and kept as an ordinary name.
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString canonical = info.canonicalFilePath();
        if (canonical.isEmpty())
            return {}; // a link that leads nowhere
        const QString rest = parts.mid(existing).join(QLatin1Char('/'));
        // With /a/link pointing to /b, /a/link/new/x stops at /a/link and gives /b/new/x.
        return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
    }
    return {};
}

bool isInsideFolder(const QString &file, const QString &folder)
{
    const QString real = realPath(file);
    const QString realFolder = realPath(folder);
    // A link in the folder that points outside it gives false, and so does the folder itself,
    // whose relative path is empty.
    return !real.isEmpty() && !realFolder.isEmpty() && !relativePath(real, realFolder).isEmpty();
}

QString iso8601Text(const QDateTime &dateTime)
{
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

std::optional<QDateTime> parseIso8601(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern checks only the shape; QDate and QTime turn down values such as 02-30 or
    // 24:00:00.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(7);
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "-05:30" gives (5 * 60 + 30) * 60 * -1 = -19800, so 10:00:00-05:30 becomes 15:30:00Z.
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    const QStringView digits = (text.startsWith(u'+') || text.startsWith(u'-')) ? text.mid(1) : text;
    if (digits.isEmpty())
        return std::nullopt;
    // Checked by hand because toLongLong() would also accept surrounding whitespace.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Parsed with its sign, so the lowest qint64 still fits; a value out of range clears ok.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QString lastPathComponent(const QString &path)
{
    // Stopping at one character keeps "/" whole: "///" gives "/", and "a/b//" gives "b".
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == QLatin1Char('/'))
        --end;
    const QString trimmed = path.left(end);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString capitalizeWords(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool wordStart = true;
    // By code point, so that a letter stored as a surrogate pair is mapped whole.
    const QList<uint> codePoints = text.toUcs4();
    for (const uint c : codePoints) {
        const char32_t ch = char32_t(c);
        if (QChar::isSpace(ch)) {
            wordStart = true;
            result += QString::fromUcs4(&ch, 1);
            continue;
        }
        // Only whitespace starts a word: "rock-n-ROLL now" becomes "Rock-n-roll Now".
        const char32_t mapped = wordStart ? QChar::toUpper(ch) : QChar::toLower(ch);
        result += QString::fromUcs4(&mapped, 1);
        wordStart = false;
    }
    return result;
}

// Shortens the text to at most limit bytes without splitting a character. The byte at the cut is
// the first one dropped: if it starts a character, the cut already lies on a boundary.
void cutUtf8(QByteArray &text, qsizetype limit)
{
    if (text.size() <= limit)
        return;
    const auto isContinuation = [&text](qsizetype index) {
        return (static_cast<unsigned char>(text.at(index)) & 0xC0) == 0x80;
    };
    qsizetype end = std::max<qsizetype>(limit, 0);
    // A cut inside a character: back to that character's first byte.
    if (isContinuation(end)) {
        qsizetype lead = end;
        // A UTF-8 character has at most three continuation bytes, so invalid input costs no more
        // than three extra bytes. For 61 E2 82 AC and limit 3, the cut moves from 3 back to 1,
        // leaving 61.
        while (lead > 0 && end - lead < 3 && isContinuation(lead))
            --lead;
        end = lead;
    }
    text.truncate(end);
}

} // namespace doveraz
