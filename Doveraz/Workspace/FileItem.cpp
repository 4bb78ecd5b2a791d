#include "Doveraz/Workspace/FileItem.h"

#include "Platform/Foundation/FolderEntries.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <thread>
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

// A folder waiting for its children: the node and its path.
struct PendingFolder
{
    FileItem *item;
    QString path;
};

// The folder's children in order, with their subtrees unless shallow (then
// subfolders come with empty children).
QList<FileItem> listFolder(const QString &path, bool shallow = false)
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
            item.children = shallow ? QList<FileItem>() : listFolder(childPath);
        } else {
            item.url = QUrl::fromLocalFile(childPath);
        }
        children.append(std::move(item));
    }
    return children;
}

// A large project's tree is mostly waiting on the disk and making URLs, one
// folder at a time: the top levels are listed here until there are enough
// folders to share, and their subtrees are then built on a few threads.
void listTree(FileItem &root, const QString &path)
{
    constexpr std::size_t enoughFolders = 32;
    constexpr int deepestShared = 4;
    std::vector<PendingFolder> frontier{{&root, path}};
    for (int depth = 0; depth < deepestShared && !frontier.empty() && frontier.size() < enoughFolders; ++depth) {
        std::vector<PendingFolder> next;
        for (const PendingFolder &folder : frontier) {
            folder.item->children = listFolder(folder.path, true);
            // The list is in its place for good: its nodes stay where they are.
            for (FileItem &child : *folder.item->children) {
                if (child.children)
                    next.push_back({&child, child.url.toLocalFile()});
            }
        }
        frontier = std::move(next);
    }
    if (frontier.empty())
        return;

    const std::size_t threads = std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), frontier.size()});
    std::atomic<std::size_t> nextFolder{0};
    const auto work = [&] {
        for (std::size_t i = nextFolder++; i < frontier.size(); i = nextFolder++)
            frontier[i].item->children = listFolder(frontier[i].path);
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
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
        listTree(*this, info.filePath());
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
