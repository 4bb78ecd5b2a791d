#include "Doveraz/Index/IndexCacheMetadata.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>
#include <memory>
#include <thread>

namespace doveraz {

namespace {

// The reference date of the stored timestamps, 2001-01-01 00:00:00 UTC, in Unix seconds.
constexpr double referenceDateUnixSeconds = 978307200.0;

double number(const Json &object, const char *key)
{
    return required<double>(object, key);
}

// The member that names each checksum.
const char *checksumMember(IndexCacheMetadata::Checksum checksum)
{
    return checksum == IndexCacheMetadata::Checksum::xxh3 ? "xxh3" : "sha256";
}

// The threads each side-by-side part of a restore uses (the URLs, the
// checksum's slices): half the processor's, at most four.
std::size_t restoreHelperThreads()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

[[noreturn]] void unreadable(const QString &path, const QString &reason)
{
    throw Error(QStringLiteral("Doveraz.IndexCache"), 1,
        QStringLiteral("Cannot read the index file %1: %2").arg(path, reason));
}

[[noreturn]] void notNeeded(const QString &path)
{
    throw Error(QStringLiteral("Doveraz.IndexCache"), 11,
        QStringLiteral("The checksum of %1 was not needed any more.").arg(path));
}

// Large reads at their place in the file straight into one buffer, so
// several threads read one descriptor side by side (hashing a mapping of
// the file instead costs as much in page faults and more in unmapping it).
// A stop is seen between two reads.
constexpr qint64 readBytes = qint64(4) << 20;

template<typename Feed>
void readRange(int descriptor, const QString &path, qint64 offset, qint64 length, const std::stop_token &stop,
    Feed feed)
{
    const auto buffer = std::make_unique<char[]>(std::size_t(readBytes));
    while (length > 0) {
        if (stop.stop_requested())
            notNeeded(path);
        const ssize_t got = ::pread(descriptor, buffer.get(), std::size_t(std::min(length, readBytes)), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            unreadable(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (got == 0)
            unreadable(path, QStringLiteral("the file is shorter than it was"));
        feed(buffer.get(), std::size_t(got));
        offset += got;
        length -= got;
    }
}

qint64 sizeOf(int descriptor, const QString &path)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        unreadable(path, QString::fromLocal8Bit(std::strerror(errno)));
    return qint64(status.st_size);
}

// XXH3-128 in the widest instructions the processor has (the library picks
// them; the digest is the same whichever it picks).
class Xxh3
{
public:
    Xxh3()
        : m_state(XXH3_createState(), &XXH3_freeState)
    {
        if (!m_state || XXH3_128bits_reset(m_state.get()) != XXH_OK)
            throw Error(QStringLiteral("Doveraz.IndexCache"), 10, QStringLiteral("Cannot start the index file's checksum."));
    }
    void add(const char *data, std::size_t size) { XXH3_128bits_update_dispatch(m_state.get(), data, size); }
    QString digest() const
    {
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_state.get()));
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof(canonical.digest)).toHex());
    }

private:
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> m_state;
};

QString sha256Digest(int descriptor, const QString &path, qint64 size, const std::stop_token &stop)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    readRange(descriptor, path, 0, size, stop,
        [&](const char *data, std::size_t got) { hash.addData(QByteArrayView(data, qsizetype(got))); });
    return QString::fromLatin1(hash.result().toHex());
}

qint64 sliceCount(qint64 size, qint64 sliceBytes)
{
    return size / sliceBytes + (size % sliceBytes ? 1 : 0);
}

// A file descriptor closed with its owner.
struct OpenFile
{
    explicit OpenFile(const QString &path)
        : descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        if (descriptor < 0)
            unreadable(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~OpenFile() { ::close(descriptor); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    const int descriptor;
};

// A map filled in key order; a key named twice keeps the value named last.
SemanticIndex::FileMap mapInKeyOrder(std::vector<std::pair<qint64, QUrl>> entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    SemanticIndex::FileMap map;
    for (auto &[key, url] : entries)
        map.insert(map.cend(), key, std::move(url));
    return map;
}

// The general reader's way: from the parsed document, each distinct URL parsed
// once (a file's chunks share it).
SemanticIndex::FileMap decodeFileMap(const Json &json)
{
    const auto member = json.find("fileMap");
    if (member == json.end())
        throw JsonError("required field is missing", "fileMap");
    if (!member->is_object())
        throw JsonError("expected an object", "fileMap");
    std::vector<std::pair<qint64, QUrl>> entries;
    entries.reserve(member->size());
    QHash<QString, QUrl> parsed;
    for (auto it = member->begin(); it != member->end(); ++it) {
        const std::optional<qint64> key = parseDecimalInteger(QString::fromStdString(it.key()));
        // Index keys are never negative.
        if (!key || *key < 0)
            throw JsonError("the key is not a non-negative integer", "fileMap." + it.key());
        if (!it->is_string())
            throw JsonError("expected a string", "fileMap." + it.key());
        const QString text = QString::fromStdString(it->get_ref<const std::string &>());
        auto known = parsed.constFind(text);
        if (known == parsed.constEnd()) {
            try {
                known = parsed.insert(text, decodeJson<QUrl>(*it));
            } catch (const JsonError &error) {
                throw error.inField(it.key()).inField("fileMap");
            }
        }
        entries.emplace_back(*key, *known);
    }
    return mapInKeyOrder(std::move(entries));
}

// ---- the key-to-file map, read straight from the text --------------------------------
//
// At project size "fileMap" is nearly the whole file (100,000 members of a URL
// each) and a parsed document of it costs more than the rest of a restore.
// The map is read here straight from the bytes into its entries; the few other
// members go through the general reader, with the map's value cut out of the
// text. Anything this reader does not expect (a member name with an escape, a
// second "fileMap", a syntax error) sends the whole file through the general
// reader instead, which reads it the same way or reports the error with its
// place.

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

class FileMapText
{
public:
    explicit FileMapText(QByteArrayView text)
        : m_text(text)
    {
    }

    // Where the top-level "fileMap" member's value lies, or nothing when the
    // text is not the plain shape described above.
    std::optional<std::pair<qsizetype, qsizetype>> locate()
    {
        m_at = 0;
        std::optional<std::pair<qsizetype, qsizetype>> found;
        skipSpace();
        if (!consume('{'))
            return std::nullopt;
        skipSpace();
        if (consume('}'))
            return std::nullopt;
        for (;;) {
            const std::optional<QByteArrayView> name = rawString();
            if (!name || name->contains('\\'))
                return std::nullopt;
            skipSpace();
            if (!consume(':'))
                return std::nullopt;
            skipSpace();
            const qsizetype begin = m_at;
            if (!skipValue())
                return std::nullopt;
            if (*name == "fileMap") {
                if (found)
                    return std::nullopt;
                found = std::pair(begin, m_at);
            }
            skipSpace();
            if (consume('}'))
                break;
            if (!consume(','))
                return std::nullopt;
            skipSpace();
        }
        skipSpace();
        if (m_at != m_text.size())
            return std::nullopt;
        return found;
    }

    // The members of the object at [begin, end) as (name, value) texts, each
    // decoded as JSON strings are; nothing when they are not all strings.
    template<typename Entry>
    bool readStringMembers(qsizetype begin, qsizetype end, Entry entry)
    {
        m_at = begin;
        const QByteArrayView whole = m_text;
        m_text = m_text.first(end);
        const auto restore = qScopeGuard([&] { m_text = whole; });
        if (!consume('{'))
            return false;
        skipSpace();
        if (consume('}'))
            return m_at == end;
        std::string nameBuffer;
        std::string valueBuffer;
        for (;;) {
            const std::optional<QByteArrayView> name = decodedString(nameBuffer);
            if (!name)
                return false;
            skipSpace();
            if (!consume(':'))
                return false;
            skipSpace();
            const std::optional<QByteArrayView> value = decodedString(valueBuffer);
            if (!value)
                return false;
            entry(*name, *value);
            skipSpace();
            if (consume('}'))
                return m_at == end;
            if (!consume(','))
                return false;
            skipSpace();
        }
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size() && isJsonSpace(m_text[m_at]))
            ++m_at;
    }

    bool consume(char c)
    {
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }

    // The bytes between the quotes of the string at the current place, escapes
    // left as they are. The closing quote is looked for with memchr: a map's
    // text is megabytes of strings, and a byte-by-byte walk was most of its scan.
    std::optional<QByteArrayView> rawString()
    {
        if (!consume('"'))
            return std::nullopt;
        const qsizetype begin = m_at;
        while (m_at < m_text.size()) {
            const char *from = m_text.data() + m_at;
            const auto *quote = static_cast<const char *>(std::memchr(from, '"', std::size_t(m_text.size() - m_at)));
            if (!quote)
                break;
            const auto *escape = static_cast<const char *>(std::memchr(from, '\\', std::size_t(quote - from)));
            if (!escape) {
                m_at = quote - m_text.data() + 1;
                return m_text.sliced(begin, m_at - 1 - begin);
            }
            m_at = escape - m_text.data() + 2;
        }
        m_at = m_text.size();
        return std::nullopt;
    }

    // The string's value: its own bytes when it is plain printable ASCII
    // (every URL text we write), else what the general reader makes of it.
    std::optional<QByteArrayView> decodedString(std::string &buffer)
    {
        const qsizetype begin = m_at;
        const std::optional<QByteArrayView> raw = rawString();
        if (!raw)
            return std::nullopt;
        const bool plain = std::all_of(raw->begin(), raw->end(),
            [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
        if (plain)
            return raw;
        try {
            const Json value = parseJson(m_text.sliced(begin, m_at - begin));
            buffer = value.get<std::string>();
        } catch (...) {
            return std::nullopt;
        }
        return QByteArrayView(buffer.data(), qsizetype(buffer.size()));
    }

    // Steps over one value of any kind without reading it; the general reader
    // checks it afterwards.
    bool skipValue()
    {
        if (m_at >= m_text.size())
            return false;
        const char first = m_text[m_at];
        if (first == '"')
            return rawString().has_value();
        if (first != '{' && first != '[') {
            while (m_at < m_text.size() && !isJsonSpace(m_text[m_at]) && m_text[m_at] != ','
                && m_text[m_at] != '}' && m_text[m_at] != ']')
                ++m_at;
            return true;
        }
        int depth = 0;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"') {
                if (!rawString())
                    return false;
                continue;
            }
            ++m_at;
            if (c == '{' || c == '[') {
                if (++depth > maxJsonDepth)
                    return false;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return true;
            }
        }
        return false;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// A member name of "fileMap" as a key: the decimal text of a non-negative
// integer, with an optional sign, as parseDecimalInteger reads it.
std::optional<qint64> decimalKey(QByteArrayView text)
{
    const bool negative = text.startsWith('-');
    const QByteArrayView digits = negative || text.startsWith('+') ? text.sliced(1) : text;
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (__builtin_mul_overflow(value, qint64(10), &value) || __builtin_add_overflow(value, qint64(c - '0'), &value))
            return std::nullopt;
    }
    // "-0" is zero; any other negative key is refused.
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

struct FastRead
{
    Json rest; // the document with "fileMap" as an empty object
    SemanticIndex::FileMap fileMap;
    int fileCount = 0;
    bool insideFolder = true;
};

// One member of the map: its key and the text of its URL, either in the
// file's text or, for a text with escapes, in a decoded copy.
struct MapEntry
{
    qint64 key;
    QByteArrayView url;
    bool decoded;
};

// The bytes of a plain file URL's path: unreserved characters and slashes.
constexpr auto plainPathBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0; c < 256; ++c)
        plain[std::size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'
            || c == '-' || c == '.' || c == '_' || c == '~';
    return plain;
}();

// A text that names one file in exactly one way: "file:///" and a path of
// unreserved characters and slashes (every file URL we write of a plain path).
// Two such texts are equal exactly when their URLs are.
bool isPlainFileUrl(QByteArrayView text)
{
    constexpr QByteArrayView prefix("file:///");
    if (!text.startsWith(prefix) || text.size() == prefix.size() || text[prefix.size()] == '/')
        return false;
    // Looked up, not compared: every text of a large map goes through here.
    return std::all_of(text.begin() + prefix.size(), text.end(),
        [](char c) { return plainPathBytes[std::size_t(static_cast<unsigned char>(c))]; });
}

// A path that QDir::cleanPath leaves as it is: absolute, without empty, "."
// or ".." segments and without a closing slash.
bool isCleanPath(QByteArrayView path)
{
    if (!path.startsWith('/') || path.size() == 1 || path.endsWith('/'))
        return false;
    for (qsizetype at = 1; at <= path.size();) {
        qsizetype end = path.indexOf('/', at);
        if (end < 0)
            end = path.size();
        const QByteArrayView segment = path.sliced(at, end - at);
        if (segment.isEmpty() || segment == "." || segment == "..")
            return false;
        at = end + 1;
    }
    return true;
}

// Whether the files of a map lie below one folder, each answered as
// relativePath(url.toLocalFile(), folder) answers it for a file URL: a plain
// file URL text with a clean path by its bytes, the rest through the URL.
class FolderTest
{
public:
    explicit FolderTest(const QString &folder)
        : m_folder(folder)
    {
        QString clean = QDir::cleanPath(QDir(folder).absolutePath());
        if (!clean.endsWith(QLatin1Char('/')))
            clean += QLatin1Char('/');
        m_prefix = "file://" + clean.toUtf8();
    }

    // text is the URL's text as the map holds it, plain when isPlainFileUrl
    // says so of it.
    bool holds(QByteArrayView text, bool plain, const QUrl &url) const
    {
        if (plain && isCleanPath(text.sliced(7)))
            return text.size() > m_prefix.size() && text.startsWith(m_prefix);
        return url.isLocalFile() && !relativePath(url.toLocalFile(), m_folder).isEmpty();
    }

private:
    QString m_folder;
    QByteArray m_prefix; // "file://" and the cleaned folder with a closing slash
};

// The distinct texts among up to a given number, counted in a flat table
// of their hashes (a set of views cost three times as much): texts of equal
// hash are compared, so the count is exact. The texts must outlive it.
class DistinctTexts
{
public:
    explicit DistinctTexts(std::size_t most)
        : m_slots(std::bit_ceil(std::max<std::size_t>(2 * most, 16)))
    {
    }

    void insert(QByteArrayView text)
    {
        const std::uint64_t hash = XXH3_64bits(text.data(), std::size_t(text.size()));
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = std::size_t(hash) & mask;; at = (at + 1) & mask) {
            Slot &slot = m_slots[at];
            if (slot.text.data() == nullptr) {
                slot = {hash, text};
                ++m_count;
                return;
            }
            if (slot.hash == hash && slot.text == text)
                return;
        }
    }
    std::size_t count() const { return m_count; }

private:
    struct Slot
    {
        std::uint64_t hash = 0;
        QByteArrayView text; // null: free
    };
    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

struct ParsedUrls
{
    std::vector<QUrl> urls;
    int fileCount = 0;
    bool insideFolder = true;
};

// The URLs of the entries, sorted by key: each run of one URL (a file's chunks
// have neighbouring keys) is parsed once and shared, and asked whether it lies
// below the folder, if one is given. At project size parsing 100,000 URLs is
// most of a restore, so large maps are parsed by several threads, each its own
// part; the first failure in key order is reported. Meanwhile one more thread
// counts the distinct files by their texts, which is exact while every text is
// a plain file URL; else the URLs are counted.
ParsedUrls parseUrls(const std::vector<MapEntry> &entries, const FolderTest *folder)
{
    ParsedUrls parsed;
    std::vector<QUrl> &urls = parsed.urls;
    urls.resize(entries.size());
    struct Failure
    {
        std::size_t entry;
        std::string text;
    };
    std::atomic<bool> outside{false};
    auto parsePart = [&](std::size_t begin, std::size_t end) -> std::optional<Failure> {
        for (std::size_t i = begin; i < end; ++i) {
            if (i > begin && entries[i].url == entries[i - 1].url) {
                urls[i] = urls[i - 1];
                continue;
            }
            const QByteArrayView text = entries[i].url;
            const bool decoded = entries[i].decoded;
            const QString urlText = decoded ? QString::fromUtf8(text) : QString::fromLatin1(text);
            // A plain file URL has nothing the strict reader would refuse and
            // the tolerant one mend, and the tolerant one reads it faster.
            const bool plain = !decoded && isPlainFileUrl(text);
            urls[i] = QUrl(urlText, plain ? QUrl::TolerantMode : QUrl::StrictMode);
            if (!urls[i].isValid() || urls[i].isRelative())
                return Failure{i, urlText.toStdString()};
            if (folder && !folder->holds(text, plain, urls[i]))
                outside = true;
        }
        return std::nullopt;
    };
    auto countByText = [&]() -> std::optional<int> {
        DistinctTexts texts(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0 && entries[i].url == entries[i - 1].url)
                continue;
            if (entries[i].decoded || !isPlainFileUrl(entries[i].url))
                return std::nullopt;
            texts.insert(entries[i].url);
        }
        return int(texts.count());
    };

    constexpr std::size_t entriesPerThread = 20000;
    const std::size_t parts = std::clamp<std::size_t>(entries.size() / entriesPerThread, 1,
        restoreHelperThreads());
    std::vector<std::optional<Failure>> failures(parts);
    std::optional<int> countedByText;
    {
        std::vector<std::jthread> helpers;
        for (std::size_t part = 1; part < parts; ++part) {
            helpers.emplace_back([&, part] {
                failures[part] = parsePart(entries.size() * part / parts, entries.size() * (part + 1) / parts);
            });
        }
        if (parts > 1)
            helpers.emplace_back([&] { countedByText = countByText(); });
        failures[0] = parsePart(0, entries.size() / parts);
        if (parts == 1)
            countedByText = countByText();
    }
    for (const std::optional<Failure> &failure : failures) {
        if (failure) {
            throw JsonError("\"" + failure->text + "\" is not an absolute URL")
                .inField(std::to_string(entries[failure->entry].key))
                .inField("fileMap");
        }
    }
    parsed.insideFolder = !outside;
    if (countedByText) {
        parsed.fileCount = *countedByText;
    } else {
        QSet<QUrl> files;
        files.reserve(qsizetype(urls.size()));
        for (const QUrl &url : urls)
            files.insert(url);
        parsed.fileCount = int(files.size());
    }
    return parsed;
}

// The entries in key order, of a key named twice only the value named last,
// as the general reader keeps it. The writer leaves them in the order of the
// key's text ("1", "10", "2"), and keys are dense (0 to the count, less the
// removed): those are put in place by key instead of sorted.
void keepInKeyOrder(std::vector<MapEntry> &entries, qint64 largestKey)
{
    const auto byKey = [](const MapEntry &a, const MapEntry &b) { return a.key < b.key; };
    const auto count = qint64(entries.size());
    const bool inOrder = std::is_sorted(entries.begin(), entries.end(), byKey);
    if (inOrder || largestKey >= 4 * count + 1024) {
        if (!inOrder)
            std::stable_sort(entries.begin(), entries.end(), byKey);
        auto kept = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (std::next(it) == entries.end() || std::next(it)->key != it->key)
                *kept++ = *it;
        }
        entries.erase(kept, entries.end());
        return;
    }
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> byPlace(std::size_t(largestKey) + 1, none);
    for (std::size_t i = 0; i < entries.size(); ++i)
        byPlace[std::size_t(entries[i].key)] = std::uint32_t(i);
    std::vector<MapEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::uint32_t at : byPlace) {
        if (at != none)
            sorted.push_back(entries[at]);
    }
    entries = std::move(sorted);
}

// The map straight from the text, or nothing when the text needs the general
// reader. Throws JsonError for a key or URL the general reader refuses too.
std::optional<FastRead> readFast(QByteArrayView text, const FolderTest *folder)
{
    FileMapText scanner(text);
    const auto span = scanner.locate();
    if (!span)
        return std::nullopt;

    FastRead read;
    QByteArray rest;
    rest.reserve(text.size() - (span->second - span->first) + 2);
    rest.append(text.first(span->first)).append("{}").append(text.sliced(span->second));
    try {
        read.rest = parseJson(rest);
    } catch (const JsonError &) {
        return std::nullopt;
    }

    std::vector<MapEntry> entries;
    // A member takes at least `"0":"file:///a",`: sized once, not grown.
    entries.reserve(std::size_t((span->second - span->first) / 16));
    std::deque<QByteArray> decodedTexts; // owners of the texts that had escapes
    qint64 largestKey = 0;
    const bool whole = scanner.readStringMembers(span->first, span->second, [&](QByteArrayView name, QByteArrayView value) {
        const std::optional<qint64> key = decimalKey(name);
        if (!key)
            throw JsonError("the key is not a non-negative integer", "fileMap." + name.toByteArray().toStdString());
        largestKey = std::max(largestKey, *key);
        // A text with escapes was decoded into the scanner's reused buffer.
        const bool inText = value.data() >= text.data() && value.data() < text.data() + text.size();
        entries.push_back({*key, inText ? value : QByteArrayView(decodedTexts.emplace_back(value.toByteArray())), !inText});
    });
    if (!whole)
        return std::nullopt;

    keepInKeyOrder(entries, largestKey);
    ParsedUrls parsed = parseUrls(entries, folder);
    for (std::size_t i = 0; i < entries.size(); ++i)
        read.fileMap.insert(read.fileMap.cend(), entries[i].key, std::move(parsed.urls[i]));
    read.fileCount = parsed.fileCount;
    read.insideFolder = parsed.insideFolder;
    return read;
}

} // namespace

QByteArray IndexCacheMetadata::encode() const
{
    Json json = Json::object();
    set(json, "timestamp", double(timestamp.toMSecsSinceEpoch()) / 1000.0 - referenceDateUnixSeconds);
    Json map = Json::object();
    for (auto it = fileMap.cbegin(); it != fileMap.cend(); ++it)
        map[std::to_string(it.key())] = encodeJson(it.value());
    json["fileMap"] = std::move(map);
    set(json, "embeddingModel", embeddingModel);
    set(json, "dimensions", dimensions);
    if (indexFile) {
        Json file = Json::object();
        set(file, "size", indexFile->size);
        set(file, checksumMember(indexFile->checksum), indexFile->digest);
        if (!indexFile->sliceDigests.isEmpty()) {
            set(file, "sliceBytes", indexFile->sliceBytes);
            set(file, "xxh3Slices", indexFile->sliceDigests);
        }
        set(file, "dimensions", indexFile->dimensions);
        json["indexFile"] = std::move(file);
    }
    return writeJson(json);
}

IndexCacheMetadata IndexCacheMetadata::decode(QByteArrayView text, const QString &folder)
{
    const std::optional<FolderTest> folderTest =
        folder.isEmpty() ? std::nullopt : std::optional<FolderTest>(std::in_place, folder);
    std::optional<FastRead> fast = readFast(text, folderTest ? &*folderTest : nullptr);
    const Json whole = fast ? Json() : parseJson(text);
    const Json &json = fast ? fast->rest : whole;
    IndexCacheMetadata metadata;
    const double seconds = number(json, "timestamp");
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e12)
        throw JsonError("timestamp out of range", "timestamp");
    metadata.timestamp = QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround((seconds + referenceDateUnixSeconds) * 1000.0)), Qt::UTC);

    metadata.fileMap = fast ? std::move(fast->fileMap) : decodeFileMap(json);
    metadata.fileCount = fast ? fast->fileCount : -1;
    if (fast) {
        metadata.filesInsideFolder = fast->insideFolder;
    } else if (folderTest) {
        // The general reader's way: every entry's URL asked in turn.
        metadata.filesInsideFolder = std::all_of(metadata.fileMap.cbegin(), metadata.fileMap.cend(),
            [&](const QUrl &url) { return folderTest->holds({}, false, url); });
    }
    metadata.embeddingModel = required<QString>(json, "embeddingModel");
    metadata.dimensions = required<qint64>(json, "dimensions");
    if (const auto file = optional<Json>(json, "indexFile")) {
        try {
            IndexFile described;
            described.size = required<qint64>(*file, "size");
            described.dimensions = required<qint64>(*file, "dimensions");
            if (const auto xxh3 = optional<QString>(*file, "xxh3")) {
                described.digest = *xxh3;
            } else {
                described.checksum = Checksum::sha256;
                described.digest = required<QString>(*file, "sha256");
            }
            if (const auto slices = optional<QStringList>(*file, "xxh3Slices")) {
                described.sliceBytes = required<qint64>(*file, "sliceBytes");
                // Checked here, before a restore works out that many slices.
                if (described.sliceBytes <= 0 || described.size < 0
                    || sliceCount(described.size, described.sliceBytes) != slices->size())
                    throw JsonError("the slices do not cover the file", "xxh3Slices");
                described.sliceDigests = *slices;
            }
            metadata.indexFile = described;
        } catch (const JsonError &error) {
            throw error.inField("indexFile");
        }
    }
    return metadata;
}

IndexCacheMetadata::IndexFile IndexCacheMetadata::describeFile(const QString &path, qint64 dimensions,
    Checksum checksum, std::stop_token stop)
{
    const OpenFile file(path);
    IndexFile described;
    described.size = sizeOf(file.descriptor, path);
    described.checksum = checksum;
    described.dimensions = dimensions;
    if (checksum == Checksum::sha256) {
        described.digest = sha256Digest(file.descriptor, path, described.size, stop);
        return described;
    }
    // Each read lies inside one slice: the slices are whole reads long.
    static_assert(checksumSliceBytes % readBytes == 0);
    described.sliceBytes = checksumSliceBytes;
    Xxh3 whole;
    std::optional<Xxh3> slice;
    qint64 sliceFilled = 0;
    readRange(file.descriptor, path, 0, described.size, stop, [&](const char *data, std::size_t got) {
        whole.add(data, got);
        if (!slice)
            slice.emplace();
        slice->add(data, got);
        sliceFilled += qint64(got);
        if (sliceFilled == checksumSliceBytes) {
            described.sliceDigests.append(slice->digest());
            slice.reset();
            sliceFilled = 0;
        }
    });
    if (slice)
        described.sliceDigests.append(slice->digest());
    described.digest = whole.digest();
    return described;
}

QString IndexCacheMetadata::fileDigest(int descriptor, const QString &path, Checksum checksum, std::stop_token stop)
{
    const qint64 size = sizeOf(descriptor, path);
    if (checksum == Checksum::sha256)
        return sha256Digest(descriptor, path, size, stop);
    Xxh3 whole;
    readRange(descriptor, path, 0, size, stop, [&](const char *data, std::size_t got) { whole.add(data, got); });
    return whole.digest();
}

QStringList IndexCacheMetadata::sliceDigests(int descriptor, const QString &path, qint64 size, qint64 sliceBytes,
    std::stop_token stop)
{
    if (size <= 0 || sliceBytes <= 0)
        return {};
    const auto slices = std::size_t(sliceCount(size, sliceBytes));
    std::vector<QString> digests(slices);
    std::vector<std::exception_ptr> failures(slices);
    // Slices are taken in turn by whichever helper is free.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t at = next++; at < slices; at = next++) {
            try {
                const qint64 begin = qint64(at) * sliceBytes;
                Xxh3 slice;
                readRange(descriptor, path, begin, std::min(sliceBytes, size - begin), stop,
                    [&](const char *data, std::size_t got) { slice.add(data, got); });
                digests[at] = slice.digest();
            } catch (...) {
                failures[at] = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t helper = 1; helper < std::min(slices, restoreHelperThreads()); ++helper)
            helpers.emplace_back(work);
        work();
    }
    for (const std::exception_ptr &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    return QStringList(digests.begin(), digests.end());
}

} // namespace doveraz
