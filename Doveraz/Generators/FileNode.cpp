#include "Doveraz/Generators/FileNode.h"

#include "Platform/Foundation/FolderEntries.h"
#include "Platform/Foundation/Text.h"

#include <QCollatorSortKey>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <vector>

namespace doveraz {

namespace {

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// Queued requests by the folder they go into. A folder's URL may come with or
// without its trailing "/"; both name the same folder here.
using RequestsByFolder = QHash<QString, QList<const PendingFileRequest *>>;

QString folderKey(const QUrl &folder)
{
    return withSlash(folder.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded));
}

FileNode pendingNode(const QUrl &folder, const QString &folderPath, const PendingFileRequest &request)
{
    FileNode node;
    node.id = folder;
    node.id.setPath(folderPath + request.name, QUrl::DecodedMode);
    node.name = lastPathComponent(node.id.path());
    node.isPending = true;
    node.requestID = request.id;
    return node;
}

void sortLevel(QList<FileNode> &level, const QCollator &collator)
{
    struct Keyed
    {
        bool isDirectory;
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(level.size()));
    for (qsizetype i = 0; i < level.size(); ++i)
        keyed.push_back({level.at(i).isDirectory, collator.sortKey(level.at(i).name), i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return a.key.compare(b.key) < 0;
    });
    QList<FileNode> sorted;
    sorted.reserve(level.size());
    for (const Keyed &entry : keyed)
        sorted.append(std::move(level[entry.index]));
    level = std::move(sorted);
}

QList<FileNode> buildLevel(const QUrl &folder, const QString &folderPath, const RequestsByFolder &requests,
    const QCollator &collator)
{
    QList<FileNode> level;
    // Links are leaves (folderEntries), so a link back up cannot make the walk endless.
    for (const FolderEntry &entry : folderEntries(folderPath)) {
        if (isLeftOutOfFileTree(entry.name))
            continue;
        FileNode node;
        node.name = entry.name;
        const QString path = folderPath + entry.name;
        if (entry.isFolder) {
            const QString childFolder = withSlash(path);
            node.id = QUrl::fromLocalFile(childFolder);
            node.isDirectory = true;
            node.children = buildLevel(node.id, childFolder, requests, collator);
        } else {
            node.id = QUrl::fromLocalFile(path);
        }
        level.append(std::move(node));
    }
    const auto queued = requests.constFind(folderKey(folder));
    if (queued != requests.cend()) {
        for (const PendingFileRequest *request : *queued)
            level.append(pendingNode(folder, folderPath, *request));
    }
    sortLevel(level, collator);
    return level;
}

} // namespace

bool operator==(const FileNode &a, const FileNode &b)
{
    if (a.id != b.id || a.isPending != b.isPending || a.children.has_value() != b.children.has_value())
        return false;
    return !a.children || *a.children == *b.children;
}

size_t qHash(const FileNode &node, size_t seed) noexcept
{
    return qHashMulti(seed, node.id, node.isPending, node.children ? node.children->size() : qsizetype(0));
}

bool isLeftOutOfFileTree(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) || name == QLatin1String("node_modules")
        || name == QLatin1String("build") || name == QLatin1String("DerivedData");
}

QList<FileNode> buildFileTree(const QUrl &folder, const QList<PendingFileRequest> &requests, const QCollator &collator)
{
    if (!folder.isLocalFile())
        return {};
    RequestsByFolder byFolder;
    for (const PendingFileRequest &request : requests)
        byFolder[folderKey(request.folderURL)].append(&request);
    return buildLevel(folder, withSlash(folder.toLocalFile()), byFolder, collator);
}

QCollator fileNameCollator()
{
    // The C locale collates by code point, which would put file10 before
    // file2; a process started without a language gets English rules instead.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseSensitive);
    return collator;
}

QUrl targetFolderForSelection(const QUrl &selectedID)
{
    // A link is a leaf of the tree, also one to a folder: the folder holding
    // it takes the file, never the one it leads to (for "..", out of the project).
    if (isRealFolder(selectedID.toLocalFile()))
        return selectedID;
    return selectedID.adjusted(QUrl::RemoveFilename);
}

} // namespace doveraz
