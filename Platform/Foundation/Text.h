#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace doveraz {

// A UUID as canonical text in upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
// the form stored files and the backend use. QUuid prints lower case with braces.
QString uuidText(const QUuid &uuid);
// The same 36 characters written from `out` on, as UTF-16 or as Latin-1/UTF-8.
template<typename Char>
void writeUuidText(const QUuid &uuid, Char *out)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto hex = [&out](quint64 value, int count) {
        for (int shift = (count - 1) * 4; shift >= 0; shift -= 4)
            *out++ = Char(digits[(value >> shift) & 0xF]);
    };
    hex(uuid.data1, 8);
    *out++ = Char('-');
    hex(uuid.data2, 4);
    *out++ = Char('-');
    hex(uuid.data3, 4);
    *out++ = Char('-');
    hex((quint64(uuid.data4[0]) << 8) | uuid.data4[1], 4);
    *out++ = Char('-');
    quint64 node = 0;
    for (int i = 2; i < 8; ++i)
        node = (node << 8) | uuid.data4[i];
    hex(node, 12);
}

// The absolute, percent-encoded text of a URL ("file:///p/My%20App/").
QString urlString(const QUrl &url);
// The file URL of a local path. A folder's URL ends with "/", a file's never:
// whether the path names a folder is read from disk, as the platform's file URLs do.
QUrl fileUrl(const QString &path);

// The path of file below root, without a leading "/"; empty when file is not
// strictly below root. Both are compared as cleaned absolute paths.
QString relativePath(const QString &file, const QString &root);

// The path with its links followed, also for a file not made yet: the longest
// part that is there is resolved by the file system, the rest cleaned as text.
// Empty for an empty path or one that ends in a link leading nowhere.
QString realPath(const QString &path);

// Whether the file lies strictly inside the folder, both taken as their real
// paths. Every reader whose text goes to a service and every writer of an edit
// asks this first, so a link in the project never carries a file from
// elsewhere out, nor a write out of the project.
bool isInsideFolder(const QString &file, const QString &folder);

// The last component of a path, trailing slashes left aside: "b" of "a/b/",
// "/" of "/", "" of "".
QString lastPathComponent(const QString &path);

// ISO 8601 internet date-time without fractional seconds, always in UTC with "Z"
// on writing ("2024-05-01T12:30:00Z"). Reading accepts "Z" or a numeric offset
// and refuses anything else (fractions, missing time zone, garbage).
QString iso8601Text(const QDateTime &dateTime);
std::optional<QDateTime> parseIso8601(const QString &text);

// A signed decimal integer: an optional "+" or "-", then digits only, within
// the 64-bit range. Anything else (blanks, empty text, other characters) is nothing.
std::optional<qint64> parseDecimalInteger(QStringView text);

// Each word's first character in upper case and the rest in lower case,
// words being runs between white space, which is kept as it is:
// "in progress" reads "In Progress", "FAILED" reads "Failed".
QString capitalizeWords(const QString &text);

// UTF-8 text cut to at most `limit` bytes, less a character the cut split.
void cutUtf8(QByteArray &text, qsizetype limit);

} // namespace doveraz
