#pragma once

#include "Doveraz/Generators/FileNode.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>

namespace doveraz {

// A one-column model over a FileNode tree. Rows are addressed by their place
// in the tree, never by id: a queued file may share its id with a file on
// disk, and both rows must stay apart. A row's parent is recorded when the
// row is first handed out, so taking a new tree costs nothing up front.
class FileNodeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QUrl
        IsPendingRole,             // bool
        IsDirectoryRole,           // bool
        RequestIdRole,             // QUuid, invalid when none
    };

    explicit FileNodeModel(QObject *parent = nullptr);

    // Replaces the whole tree (a model reset).
    void setTree(QList<FileNode> tree);
    const QList<FileNode> &tree() const { return m_tree; }

    // The node of a valid index, or null.
    const FileNode *node(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    const QList<FileNode> *childrenOf(const QModelIndex &parent) const;

    struct Place
    {
        const FileNode *parent = nullptr; // null: top level
        int row = 0;
    };

    QList<FileNode> m_tree;
    mutable QHash<const FileNode *, Place> m_places;
};

} // namespace doveraz
