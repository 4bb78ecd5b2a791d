#include "Doveraz/Workspace/FileItem.h"

#include "Platform/Foundation/FolderEntries.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace doveraz {

namespace {

QString lastComponent(const QString &path)
{
    const qsizetype end = path.endsWith(QLatin1Char('/')) ? path.size() - 1 : path.size();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// QUrl::fromLocalFile for a path read off the disk below the root. Its work
// beyond setting the path is escaping '%' (twice over) and a check for a
// leading "//"; a path with neither is set directly, skipping both escaping
// passes (a tree of 100,000 files makes 100,000 of these).
QUrl localFileUrl(const QString &path)
{
    static const QUrl prototype = [] {
        QUrl url;
        url.setScheme(QStringLiteral("file"));
        return url;
    }();
    if (path.startsWith(QLatin1String("//")) || path.contains(QLatin1Char('%')) || !path.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(path);
    QUrl url = prototype;
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

QUrl folderUrl(const QString &path)
{
    return localFileUrl(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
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

// A name with what it sorts by: its lower-cased form. Most names are ASCII
// and are compared lower-cased on the fly; only the others keep a lower-cased
// copy.
struct SortedEntry
{
    FolderEntry entry;
    QString lowered; // null for an ASCII name

    char16_t sortUnit(qsizetype i) const
    {
        if (!lowered.isNull())
            return lowered.at(i).unicode();
        return asciiLower(entry.name.at(i).unicode());
    }
    qsizetype sortSize() const { return lowered.isNull() ? entry.name.size() : lowered.size(); }
};

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// What comparing the lower-cased names as strings gives, unit by unit. Two
// ASCII names (nearly every pair) take a loop of their own.
bool sortsBefore(const SortedEntry &a, const SortedEntry &b)
{
    const qsizetype common = std::min(a.sortSize(), b.sortSize());
    if (a.lowered.isNull() && b.lowered.isNull()) {
        const char16_t *x = reinterpret_cast<const char16_t *>(a.entry.name.constData());
        const char16_t *y = reinterpret_cast<const char16_t *>(b.entry.name.constData());
        for (qsizetype i = 0; i < common; ++i) {
            if (x[i] == y[i])
                continue;
            const char16_t lx = asciiLower(x[i]);
            const char16_t ly = asciiLower(y[i]);
            if (lx != ly)
                return lx < ly;
        }
        return a.sortSize() < b.sortSize();
    }
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a.sortUnit(i);
        const char16_t y = b.sortUnit(i);
        if (x != y)
            return x < y;
    }
    return a.sortSize() < b.sortSize();
}

// One pass over the folder, sorted. Dot files stay out; links (see
// folderEntries), sockets and fifos are shown as files. A folder that cannot
// be read is empty. Stable, so names equal when lower-cased keep the
// listing's order.
std::vector<SortedEntry> readFolder(const QString &path)
{
    std::vector<SortedEntry> entries;
    std::vector<FolderEntry> listed = folderEntries(path);
    entries.reserve(listed.size());
    for (FolderEntry &entry : listed) {
        if (entry.name.startsWith(QLatin1Char('.')))
            continue;
        QString lowered = isAscii(entry.name) ? QString() : entry.name.toLower();
        entries.push_back({std::move(entry), std::move(lowered)});
    }
    std::stable_sort(entries.begin(), entries.end(), sortsBefore);
    return entries;
}

// The folder's children in order, with their subtrees. One thread: a second
// one costs more than it saves (each makes its memory of its own, and the
// time goes to the page faults of making it).
QList<FileItem> listFolder(const QString &path)
{
    const std::vector<SortedEntry> entries = readFolder(path);

    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QList<FileItem> children;
    children.reserve(qsizetype(entries.size()));
    for (const SortedEntry &sorted : entries) {
        const FolderEntry &entry = sorted.entry;
        QString childPath;
        childPath.reserve(prefix.size() + entry.name.size() + 1); // room for a folder's "/"
        childPath.append(prefix).append(entry.name);
        FileItem item;
        if (entry.isFolder) {
            item.url = folderUrl(childPath);
            item.children = listFolder(childPath);
        } else {
            item.url = localFileUrl(childPath);
        }
        children.append(std::move(item));
    }
    return children;
}

} // namespace

FileItem::FileItem(const QUrl &url)
    : url(url)
{
    if (!url.isLocalFile())
        return;
    // The root itself may be a link the user chose on purpose; only links
    // inside it are leaves.
    const QFileInfo info(url.toLocalFile());
    if (info.isDir())
        children = listFolder(info.filePath());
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
