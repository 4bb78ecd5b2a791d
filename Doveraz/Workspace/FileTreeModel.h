#pragma once

#include "Doveraz/Git/GitFileStatus.h"
#include "Doveraz/Model/FileItem.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace doveraz {

class FileTag;
class WorkspaceController;

// The badge of a git change: its letter, its text colour and its fill (the
// colour at 0.2 opacity).
struct GitStatusColors
{
    QColor fill;
    QColor text;
};
QString gitStatusLetter(GitFileStatus status);
GitStatusColors gitStatusColor(GitFileStatus status);

// The workspace's file tree as an item model: one column, the project folder
// as the single top row, each node a FileItem of the controller's rootItem().
// A row is the node's URL; its tags and git badge come from the controller's
// tag query and git status.
//
// The tree is a snapshot that is only ever replaced whole, so indexes point at
// the FileItem nodes themselves and the parent of a node is remembered when
// its index is first made: a swap costs nothing per node on the GUI thread,
// and the old tree is freed on a worker.
class FileTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role { UrlRole = Qt::UserRole + 1, IsFolderRole };

    explicit FileTreeModel(WorkspaceController &workspace, QObject *parent = nullptr);
    ~FileTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Replaces the whole tree (a reset).
    void setRoot(const std::optional<FileItem> &root);
    const FileItem *rootItem() const { return m_root.get(); }
    const FileItem *item(const QModelIndex &index) const;
    // The row of the node with this URL, walking down from the root by name.
    QModelIndex indexForUrl(const QUrl &url) const;

    // The tags on the file, sorted by name. Read from a map that is rebuilt
    // when the tag query changes, never per row.
    QList<FileTag *> tags(const QUrl &url) const;
    // The change git reports for a file of the repository; none for folders,
    // outside a repository or outside the git store's root. The project folder
    // may lie below the repository's top level.
    std::optional<GitFileStatus> gitStatus(const FileItem &item) const;
    // Takes the tag off the file's record only; other files keep it.
    void detachTag(FileTag *tag, const QUrl &url);

    static QString name(const FileItem &item);
    static QIcon icon(const FileItem &item);

signals:
    // Tags or git status changed: rows repaint, the tree stays.
    void decorationsChanged();

private:
    struct Place
    {
        const FileItem *parent;
        int row;
    };

    void rebuildTags();
    void findRepositoryPrefix();

    WorkspaceController *m_workspace;
    std::shared_ptr<const FileItem> m_root;
    mutable QHash<const FileItem *, Place> m_places;
    QHash<QString, QList<QPointer<FileTag>>> m_tagsByUrl;
    // Where the git store's folder lies below the repository's top level
    // ("" at the top), once git has said; changed paths are relative to the top.
    std::optional<QString> m_repositoryPrefix;
    quint64 m_prefixGeneration = 0;
};

} // namespace doveraz
