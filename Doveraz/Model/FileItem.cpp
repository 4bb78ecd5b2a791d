#include "Doveraz/Model/FileItem.h"

#include "Platform/Foundation/FolderEntries.h"
#include "Platform/Foundation/Text.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

namespace doveraz {

namespace {

QString lastComponent(const QString &path)
{
    const qsizetype end = path.endsWith(QLatin1Char('/')) ? path.size() - 1 : path.size();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// Stable, so names equal when lower-cased keep the listing's order.
template<typename T>
void sortByKey(std::vector<std::pair<QString, T>> &keyed)
{
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
}

char16_t asciiLower(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
}

// An entry as listed: where its name lies in the folder's names, and its
// lower-cased form in the lower-cased names.
struct ListedEntry
{
    quint32 nameStart;
    quint32 nameSize;
    quint32 loweredStart;
    quint32 loweredSize;
    bool isFolder;
};

// What an entry sorts by: its lower-cased name, the first eight UTF-16 units
// packed into two numbers (zeros past its end; a name holds no zero unit) so
// that most comparisons are two integer ones, then the rest of the name, then
// its place in the listing, which keeps equal names in listing order.
struct SortKey
{
    quint64 head[2];
    const char16_t *lowered;
    quint32 size;
    quint32 entry;
};

bool sortsBefore(const SortKey &a, const SortKey &b)
{
    if (a.head[0] != b.head[0])
        return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1])
        return a.head[1] < b.head[1];
    const quint32 common = std::min(a.size, b.size);
    for (quint32 i = 8; i < common; ++i) {
        if (a.lowered[i] != b.lowered[i])
            return a.lowered[i] < b.lowered[i];
    }
    if (a.size != b.size)
        return a.size < b.size;
    return a.entry < b.entry;
}

SortKey sortKey(const char16_t *lowered, quint32 size, quint32 entry)
{
    SortKey key{{0, 0}, lowered, size, entry};
    for (quint32 i = 0; i < 8; ++i)
        key.head[i / 4] = (key.head[i / 4] << 16) | (i < size ? lowered[i] : 0u);
    return key;
}

} // namespace

// Reads a folder and everything below it, one folder after the other, on
// one thread: a second one costs more than it saves (each makes its memory
// of its own, and the time goes to the page faults of making it). Its
// buffers serve every folder in turn.
struct FileItemBuilder
{
    std::vector<ListedEntry> entries;
    QString lowered;
    std::vector<SortKey> keys;

    // The folder's children in order, with their subtrees. Dot files stay
    // out; links (see folderEntries), sockets and fifos are shown as files. A
    // folder that cannot be read is empty. folder ends with "/".
    QList<FileItem> listFolder(const QString &folder);
    void lowerNames(const QString &names);
};

void FileItemBuilder::lowerNames(const QString &names)
{
    // Most names are ASCII and are lowered unit by unit in place; any other
    // is lowered as a whole, and when that changes its length the lowered
    // form goes after all the others.
    lowered.resize(names.size());
    const char16_t *from = reinterpret_cast<const char16_t *>(names.constData());
    for (ListedEntry &entry : entries) {
        char16_t *to = reinterpret_cast<char16_t *>(lowered.data());
        entry.loweredStart = entry.nameStart;
        entry.loweredSize = entry.nameSize;
        bool ascii = true;
        for (quint32 i = entry.nameStart; i < entry.nameStart + entry.nameSize && ascii; ++i) {
            ascii = from[i] < 0x80;
            to[i] = asciiLower(from[i]);
        }
        if (ascii)
            continue;
        const QString lower = QStringView(from + entry.nameStart, entry.nameSize).toString().toLower();
        if (quint32(lower.size()) == entry.nameSize) {
            std::memcpy(to + entry.nameStart, lower.constData(), size_t(lower.size()) * sizeof(char16_t));
        } else {
            entry.loweredStart = quint32(lowered.size());
            entry.loweredSize = quint32(lower.size());
            lowered.append(lower);
        }
    }
}

QList<FileItem> FileItemBuilder::listFolder(const QString &folder)
{
    QString names;
    entries.clear();
    visitFolderEntries(folder, [&](const char *name, qsizetype size, bool isFolder) {
        if (name[0] == '.')
            return;
        const qsizetype start = names.size();
        appendDecodedName(names, name, size);
        entries.push_back({quint32(start), quint32(names.size() - start), 0, 0, isFolder});
    });
    if (entries.empty())
        return {};

    lowerNames(names);
    const char16_t *lowerText = reinterpret_cast<const char16_t *>(lowered.constData());
    keys.clear();
    for (quint32 i = 0; i < quint32(entries.size()); ++i)
        keys.push_back(sortKey(lowerText + entries[i].loweredStart, entries[i].loweredSize, i));
    std::sort(keys.begin(), keys.end(), sortsBefore);

    auto *listing = new FileItem::Listing;
    listing->folder = folder;
    listing->names = std::move(names);
    const QExplicitlySharedDataPointer<const FileItem::Listing> shared(listing);
    QList<FileItem> children;
    children.reserve(qsizetype(keys.size()));
    for (const SortKey &key : keys) {
        const ListedEntry &entry = entries[key.entry];
        children.emplace_back(shared, entry.nameStart, entry.nameSize, entry.isFolder);
    }

    // Depth first, now that this folder's buffers are done with. A folder's
    // local path is its listing's folder, its name and "/".
    for (FileItem &node : children) {
        if (node.children)
            *node.children = listFolder(node.localPath());
    }
    return children;
}

FileItem::FileItem(const QUrl &url)
    : m_url(url)
{
    if (!url.isLocalFile())
        return;
    // The root itself may be a link the user chose on purpose; only links
    // inside it are leaves.
    const QFileInfo info(url.toLocalFile());
    if (!info.isDir())
        return;
    QString folder = info.filePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));
    FileItemBuilder builder;
    children = builder.listFolder(folder);
}

FileItem::FileItem(const QUrl &url, std::optional<QList<FileItem>> children)
    : children(std::move(children))
    , m_url(url)
{
}

FileItem::FileItem(QExplicitlySharedDataPointer<const Listing> listing, quint32 nameStart, quint32 nameSize,
                   bool isFolder)
    : m_listing(std::move(listing))
    , m_nameStart(nameStart)
    , m_nameSize(nameSize)
{
    if (isFolder)
        children.emplace();
}

QString FileItem::localPath() const
{
    if (!m_listing)
        return m_url.toLocalFile();
    const QString &folder = m_listing->folder;
    QString path;
    path.reserve(folder.size() + m_nameSize + 1);
    path.append(folder).append(QStringView(m_listing->names).mid(m_nameStart, m_nameSize));
    if (isFolder())
        path.append(QLatin1Char('/'));
    return path;
}

QString FileItem::path() const
{
    if (!m_listing)
        return m_url.path();
    // A path starting "//" names a host in a URL.
    if (m_listing->folder.startsWith(QLatin1String("//")))
        return url().path();
    return localPath();
}

QUrl FileItem::url() const
{
    return m_listing ? QUrl::fromLocalFile(localPath()) : m_url;
}

QString FileItem::name() const
{
    if (!m_listing)
        return lastPathComponent(m_url.path());
    return QStringView(m_listing->names).mid(m_nameStart, m_nameSize).toString();
}

bool operator==(const FileItem &a, const FileItem &b)
{
    return a.url() == b.url() && a.children == b.children;
}

void FileItem::sortChildren(QList<QUrl> &urls)
{
    std::vector<std::pair<QString, QUrl>> keyed;
    keyed.reserve(urls.size());
    for (const QUrl &url : urls)
        keyed.emplace_back(lastComponent(url.path()).toLower(), url);
    sortByKey(keyed);
    for (qsizetype i = 0; i < urls.size(); ++i)
        urls[i] = keyed[size_t(i)].second;
}

} // namespace doveraz
