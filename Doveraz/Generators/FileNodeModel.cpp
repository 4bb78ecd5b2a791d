/*
 * Presents a FileNode tree to Qt views, with each index carrying a raw pointer to its node inside
 * m_tree. Nodes do not know their parents, so index() notes parent and row in m_places and
 * parent() reads them back. Both the pointers and the notes hold only as long as m_tree stays
 * unchanged, so the tree is replaced only as a whole, within a model reset.
 */
#include "Doveraz/Generators/FileNodeModel.h"

#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TintedIcon.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPalette>

namespace doveraz {

namespace {

// Queued files are drawn in green, icon and text alike.
const QColor pendingColor = systemGreen();

// The icons are built on first use and shared by all rows; the grey tone is read from the palette
// at that moment.
const QIcon &rowIcon(bool isDirectory, bool isPending)
{
    static const QColor secondary = QApplication::palette().color(QPalette::PlaceholderText);
    static const QIcon folder = tintedIcon(symbolIcon(QStringLiteral("folder")), secondary);
    static const QIcon file = tintedIcon(symbolIcon(QStringLiteral("doc.text")), secondary);
    static const QIcon pending = tintedIcon(symbolIcon(QStringLiteral("doc.text")), pendingColor);
    if (isPending)
        return pending; // queued entries are always files
    return isDirectory ? folder : file;
}

} // namespace

FileNodeModel::FileNodeModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

void FileNodeModel::setTree(QList<FileNode> tree)
{
    beginResetModel();
    // The keys point into the old tree, and a new node could be given the same address, so old
    // entries must not survive the swap.
    m_places.clear();
    m_tree = std::move(tree);
    endResetModel();
}

const FileNode *FileNodeModel::node(const QModelIndex &index) const
{
    // An index of another model carries a foreign pointer, which the cast below would misread.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<const FileNode *>(index.internalPointer());
}

// Null means a file, which cannot have children; an empty folder gives an empty list instead.
// hasChildren() relies on this difference.
const QList<FileNode> *FileNodeModel::childrenOf(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return &m_tree;
    const auto *node = static_cast<const FileNode *>(parent.internalPointer());
    return node->children ? &*node->children : nullptr;
}

QModelIndex FileNodeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    const QList<FileNode> *siblings = childrenOf(parent);
    if (!siblings || row >= siblings->size())
        return {};
    const FileNode *child = &siblings->at(row);
    // Recorded before the index is handed out, so parent() can answer for any index made here. The
    // third row in folder F is stored as F with row 2; a top-level row has a null parent.
    m_places.insert(child, {parent.isValid() ? static_cast<const FileNode *>(parent.internalPointer()) : nullptr, row});
    return createIndex(row, 0, const_cast<FileNode *>(child));
}

QModelIndex FileNodeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const auto place = m_places.constFind(static_cast<const FileNode *>(child.internalPointer()));
    if (place == m_places.cend() || !place->parent)
        return {};
    // The first lookup gives the parent node, but its index also needs its own row, which is
    // stored under the parent's entry.
    const auto parentPlace = m_places.constFind(place->parent);
    if (parentPlace == m_places.cend())
        return {};
    return createIndex(parentPlace->row, 0, const_cast<FileNode *>(place->parent));
}

int FileNodeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention for tree models only column 0 has children.
    if (parent.column() > 0)
        return 0;
    const QList<FileNode> *children = childrenOf(parent);
    return children ? int(children->size()) : 0;
}

int FileNodeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FileNodeModel::hasChildren(const QModelIndex &parent) const
{
    // A folder can be opened even when it is empty.
    return childrenOf(parent) != nullptr;
}

QVariant FileNodeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const auto *node = static_cast<const FileNode *>(index.internalPointer());
    switch (role) {
    case Qt::DisplayRole:
        return node->name;
    case Qt::DecorationRole:
        return rowIcon(node->isDirectory, node->isPending);
    case Qt::ForegroundRole:
        if (node->isPending)
            return pendingColor;
        return {};
    case IdRole:
        return node->id;
    case IsPendingRole:
        return node->isPending;
    case IsDirectoryRole:
        return node->isDirectory;
    case RequestIdRole:
        // Rows that stand for no request give a null QUuid, so callers can always read the role as
        // a QUuid.
        return node->requestID ? *node->requestID : QUuid();
    default:
        return {};
    }
}

Qt::ItemFlags FileNodeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace doveraz
