#include "Doveraz/Workspace/FileItem.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace doveraz {

namespace {

QString lastComponent(const QString &path)
{
    const qsizetype end = path.endsWith(QLatin1Char('/')) ? path.size() - 1 : path.size();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// A link is a leaf even when it points at a folder: following links would let
// a loop recurse forever and would list files outside the project.
bool isRealFolder(const QFileInfo &info)
{
    return !info.isSymLink() && info.isDir();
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

FileItem build(const QFileInfo &info, QUrl url);

QList<FileItem> listFolder(const QString &path)
{
    // No QDir::Hidden: dot files stay out. QDir::System keeps broken links,
    // sockets and fifos, which are shown as files.
    const QFileInfoList infos = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::vector<std::pair<QString, QFileInfo>> entries;
    entries.reserve(infos.size());
    for (const QFileInfo &info : infos)
        entries.emplace_back(info.fileName().toLower(), info);
    sortByKey(entries);

    QList<FileItem> children;
    children.reserve(qsizetype(entries.size()));
    for (const auto &[key, info] : entries) {
        const QString childPath = info.filePath();
        children.append(build(info, isRealFolder(info) ? folderUrl(childPath) : QUrl::fromLocalFile(childPath)));
    }
    return children;
}

FileItem build(const QFileInfo &info, QUrl url)
{
    FileItem item;
    item.url = std::move(url);
    if (isRealFolder(info))
        item.children = listFolder(info.filePath());
    return item;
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
