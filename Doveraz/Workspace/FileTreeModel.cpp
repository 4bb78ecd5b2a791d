#include "Doveraz/Workspace/FileTreeModel.h"

#include "Doveraz/Cache/CacheFilter.h"
#include "Doveraz/Git/GitCLIService.h"
#include "Doveraz/Git/GitRepoStatus.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/ReleaseOffGuiThread.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/LiveQuery.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TintedIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

namespace {

struct RowIcons
{
    QIcon folder;
    QIcon document;
    QIcon swift;
};

// Made once: the icon theme is read from disk and the Swift icon tinted.
const RowIcons &rowIcons()
{
    static const RowIcons icons{symbolIcon(QStringLiteral("folder")), symbolIcon(QStringLiteral("doc")),
        tintedIcon(symbolIcon(QStringLiteral("swift")), QColor(250, 115, 67))};
    return icons;
}

} // namespace

QString gitStatusLetter(GitFileStatus status)
{
    switch (status) {
    case GitFileStatus::modified:
        return QStringLiteral("M");
    case GitFileStatus::added:
        return QStringLiteral("A");
    case GitFileStatus::deleted:
        return QStringLiteral("D");
    case GitFileStatus::untracked:
        return QStringLiteral("U");
    }
    return {};
}

GitStatusColors gitStatusColor(GitFileStatus status)
{
    // The platform's standard yellow, green, red and gray.
    QColor colour;
    switch (status) {
    case GitFileStatus::added:
        colour = systemGreen();
        break;
    case GitFileStatus::deleted:
        colour = systemRed();
        break;
    case GitFileStatus::untracked:
        colour = systemGray();
        break;
    case GitFileStatus::modified:
        colour = systemYellow();
        break;
    }
    QColor fill = colour;
    fill.setAlphaF(0.2f);
    return {fill, colour};
}

FileTreeModel::FileTreeModel(WorkspaceController &workspace, QObject *parent)
    : QAbstractItemModel(parent)
    , m_workspace(&workspace)
{
    connect(&workspace.allTags(), &LiveQueryBase::changed, this, [this] {
        rebuildTags();
        emit decorationsChanged();
    });
    connect(&workspace, &WorkspaceController::gitStatusChanged, this, &FileTreeModel::decorationsChanged);
    connect(&workspace, &WorkspaceController::gitStoreChanged, this, [this] {
        findRepositoryPrefix();
        emit decorationsChanged();
    });
    rebuildTags();
    findRepositoryPrefix();
    // The icons and their row-sized pixmaps are made with the tree, before any
    // project: made by the first layout of a project's rows, they held up the
    // GUI thread for 15-25 ms right after the project's tree arrived.
    const RowIcons &icons = rowIcons();
    for (const QIcon &icon : {icons.folder, icons.document, icons.swift})
        icon.pixmap(16, 16);
}

FileTreeModel::~FileTreeModel()
{
    // A project's tree and the places of its shown nodes: one node each.
    releaseOffGuiThread(std::move(m_root));
    releaseOffGuiThread(std::exchange(m_places, {}));
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid()) {
        if (row != 0 || !m_root)
            return {};
        return createIndex(0, 0, m_root.get());
    }
    const FileItem *folder = item(parent);
    if (!folder || !folder->children || row >= folder->children->size())
        return {};
    // The tree is never changed in place, so its nodes stay where they are.
    const FileItem *child = &folder->children->at(row);
    m_places.insert(child, Place{folder, row});
    return createIndex(row, 0, child);
}

QModelIndex FileTreeModel::parent(const QModelIndex &child) const
{
    const FileItem *node = item(child);
    if (!node || node == m_root.get())
        return {};
    const FileItem *folder = m_places.value(node).parent;
    if (!folder)
        return {};
    const int row = folder == m_root.get() ? 0 : m_places.value(folder).row;
    return createIndex(row, 0, folder);
}

int FileTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_root ? 1 : 0;
    if (parent.column() != 0)
        return 0;
    const FileItem *node = item(parent);
    return node && node->children ? int(node->children->size()) : 0;
}

int FileTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    const FileItem *node = item(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return name(*node);
    case Qt::DecorationRole:
        return icon(*node);
    case UrlRole:
        return node->url();
    case IsFolderRole:
        return node->isFolder();
    default:
        return {};
    }
}

void FileTreeModel::setRoot(const std::optional<FileItem> &root)
{
    beginResetModel();
    std::shared_ptr<const FileItem> old = std::move(m_root);
    m_root = root ? std::make_shared<const FileItem>(*root) : nullptr;
    m_places.clear();
    endResetModel();
    // Freeing a tree of many thousand nodes is work of its own; the nodes
    // share nothing with the GUI thread once the reset is over.
    releaseOffGuiThread(std::move(old));
}

const FileItem *FileTreeModel::item(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<const FileItem *>(index.internalPointer());
}

QModelIndex FileTreeModel::indexForUrl(const QUrl &url) const
{
    if (!m_root)
        return {};
    QModelIndex at = index(0, 0);
    const QString rootPath = m_root->localPath();
    const QString filePath = url.toLocalFile();
    if (QDir::cleanPath(filePath) == QDir::cleanPath(rootPath))
        return at;
    const QString below = relativePath(filePath, rootPath);
    if (below.isEmpty())
        return {};
    for (const QString &component : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const FileItem *folder = item(at);
        if (!folder->children)
            return {};
        const QList<FileItem> &children = *folder->children;
        qsizetype found = -1;
        for (qsizetype row = 0; row < children.size() && found < 0; ++row) {
            if (name(children.at(row)) == component)
                found = row;
        }
        if (found < 0)
            return {};
        at = index(int(found), 0, at);
    }
    return at;
}

QList<FileTag *> FileTreeModel::tags(const QUrl &url) const
{
    QList<FileTag *> found;
    for (const QPointer<FileTag> &tag : m_tagsByUrl.value(urlString(url))) {
        if (tag)
            found.append(tag.data());
    }
    return found;
}

void FileTreeModel::rebuildTags()
{
    // Sorting the whole query once gives every file its tags in order: a stable
    // sort of a part equals that part of the stable sort of the whole.
    QList<FileTag *> sorted = m_workspace->allTags().results();
    CacheFilter::sortTagsByName(sorted);
    m_tagsByUrl.clear();
    for (FileTag *tag : sorted) {
        for (const ProjectFile *file : tag->files()) {
            QList<QPointer<FileTag>> &onFile = m_tagsByUrl[file->urlString()];
            // A tag counts once per file, however many records share its URL.
            if (onFile.isEmpty() || onFile.constLast() != tag)
                onFile.append(tag);
        }
    }
}

std::optional<GitFileStatus> FileTreeModel::gitStatus(const FileItem &item) const
{
    const GitStore *store = m_workspace->gitStore();
    if (!store)
        return std::nullopt;
    const GitRepoStatus &status = m_workspace->gitStatus();
    if (!status.isRepo || item.isFolder())
        return std::nullopt;
    // Until git has said where the folder lies, a path could match another file's change.
    if (!m_repositoryPrefix)
        return std::nullopt;
    const QString path = relativePath(item.localPath(), store->rootURL().toLocalFile());
    if (path.isEmpty())
        return std::nullopt;
    const auto found = status.changedFiles.constFind(*m_repositoryPrefix + path);
    if (found == status.changedFiles.constEnd())
        return std::nullopt;
    return *found;
}

void FileTreeModel::findRepositoryPrefix()
{
    const quint64 generation = ++m_prefixGeneration;
    m_repositoryPrefix.reset();
    const GitStore *store = m_workspace->gitStore();
    if (!store)
        return;
    // git answers off the GUI thread; an answer for a store replaced meanwhile is dropped.
    const GitCLIService service = store->service();
    QPointer<FileTreeModel> self(this);
    QFuture<QString> prefix = QtConcurrent::run([service] {
        try {
            const GitCLIService::RunResult result = service.run({QStringLiteral("rev-parse"), QStringLiteral("--show-prefix")});
            return result.terminationStatus == 0 ? result.output.trimmed() : QString();
        } catch (const std::exception &) {
            // No git: no repository, so no badges to place.
            return QString();
        }
    });
    prefix.then(this, [self, generation](const QString &found) {
        if (!self || generation != self->m_prefixGeneration)
            return;
        self->m_repositoryPrefix = found;
        emit self->decorationsChanged();
    });
}

void FileTreeModel::detachTag(FileTag *tag, const QUrl &url)
{
    ProjectFile *record = m_workspace->fetchProjectFile(url);
    if (!record || !tag)
        return;
    const PersistentIdentifier id = record->persistentModelID();
    QList<ProjectFile *> files = tag->files();
    files.removeIf([&](const ProjectFile *file) {
        return file == record || (id.isValid() && file->persistentModelID() == id);
    });
    tag->setFiles(files);
    try {
        m_workspace->modelContext().save();
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData save detach tag error: ") + describe(error));
    }
    // A failed save leaves the change in the context; the rows show it either way.
    rebuildTags();
    emit decorationsChanged();
}

QString FileTreeModel::name(const FileItem &item)
{
    return item.name();
}

QIcon FileTreeModel::icon(const FileItem &item)
{
    const RowIcons &icons = rowIcons();
    if (item.isFolder())
        return icons.folder;
    // The name alone: QFileInfo reads no disk for a suffix.
    if (QFileInfo(item.name()).suffix().compare(QLatin1String("swift"), Qt::CaseInsensitive) == 0)
        return icons.swift;
    return icons.document;
}

} // namespace doveraz
