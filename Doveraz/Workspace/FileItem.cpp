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

QList<FileItem> listFolder(const QString &path);

// One pass over the folder. Dot files stay out; links (see folderEntries),
// sockets and fifos are shown as files. A folder that cannot be read is empty.
std::vector<std::pair<QString, FolderEntry>> readFolder(const QString &path)
{
    std::vector<std::pair<QString, FolderEntry>> entries;
    for (FolderEntry &entry : folderEntries(path)) {
        if (entry.name.startsWith(QLatin1Char('.')))
            continue;
        QString key = entry.name.toLower();
        entries.emplace_back(std::move(key), std::move(entry));
    }
    return entries;
}

QList<FileItem> listFolder(const QString &path)
{
    std::vector<std::pair<QString, FolderEntry>> entries = readFolder(path);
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
