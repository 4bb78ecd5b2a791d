#include "Doveraz/Workspace/FileItem.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace doveraz {

namespace {

QString lastComponent(const QString &path)
{
    const qsizetype end = path.endsWith(QLatin1Char('/')) ? path.size() - 1 : path.size();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QUrl folderUrl(const QString &path)
{
    return QUrl::fromLocalFile(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
}

// Stable, so names equal when lower-cased keep the listing's order.
template<typename T>
void sortByKey(std::vector<std::pair<QString, T>> &keyed)
{
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
}

struct Entry
{
    QString name;
    bool isFolder = false;
};

// A link is a leaf even when it points at a folder: following links would let
// a loop recurse forever and would list files outside the project. The entry
// type comes with the listing; only a file system that does not give it costs
// a look at the entry itself.
bool isRealFolder(int dirfd, const dirent &entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat info{};
    return fstatat(dirfd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

QList<FileItem> listFolder(const QString &path);

// One pass over the folder. Dot files stay out; broken links, sockets and
// fifos are shown as files. A folder that cannot be read is empty.
std::vector<std::pair<QString, Entry>> readFolder(const QString &path)
{
    std::vector<std::pair<QString, Entry>> entries;
    DIR *folder = opendir(QFile::encodeName(path).constData());
    if (!folder)
        return entries;
    const int fd = dirfd(folder);
    while (const dirent *entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        QString name = QFile::decodeName(entry->d_name);
        QString key = name.toLower();
        entries.emplace_back(std::move(key), Entry{std::move(name), isRealFolder(fd, *entry)});
    }
    closedir(folder);
    return entries;
}

QList<FileItem> listFolder(const QString &path)
{
    std::vector<std::pair<QString, Entry>> entries = readFolder(path);
    sortByKey(entries);

    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QList<FileItem> children;
    children.reserve(qsizetype(entries.size()));
    for (const auto &[key, entry] : entries) {
        const QString childPath = prefix + entry.name;
        FileItem item;
        if (entry.isFolder) {
            item.url = folderUrl(childPath);
            item.children = listFolder(childPath);
        } else {
            item.url = QUrl::fromLocalFile(childPath);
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
