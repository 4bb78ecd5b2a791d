#include "Doveraz/Generators/FileCreationTree.h"

#include "Doveraz/Generators/FileNodeModel.h"
#include "Platform/UI/TextStyle.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

namespace {

constexpr int columnWidth = 260;

// Folder URLs end in "/" in the tree; a folder given without it is the same row.
QUrl asRowID(const QUrl &url)
{
    if (url.isLocalFile() && !url.path().endsWith(QLatin1Char('/')) && QFileInfo(url.toLocalFile()).isDir()) {
        QUrl folder = url;
        folder.setPath(url.path() + QLatin1Char('/'));
        return folder;
    }
    return url;
}

// The folders from the root down to the one holding url, as row ids.
QSet<QUrl> foldersAbove(const QUrl &root, const QUrl &url)
{
    QSet<QUrl> folders;
    QString rootPath = root.path();
    if (!rootPath.endsWith(QLatin1Char('/')))
        rootPath += QLatin1Char('/');
    QString path = url.path();
    if (!path.startsWith(rootPath))
        return folders;
    qsizetype slash = rootPath.size() - 1;
    while ((slash = path.indexOf(QLatin1Char('/'), slash + 1)) >= 0 && slash + 1 < path.size()) {
        QUrl folder = url;
        folder.setPath(path.left(slash + 1));
        folders.insert(folder);
    }
    return folders;
}

} // namespace

FileCreationTree::FileCreationTree(QUrl projectRootURL, QUrl initialFolderURL, QWidget *parent)
    : QWidget(parent)
    , m_projectRootURL(std::move(projectRootURL))
    , m_initialFolderURL(std::move(initialFolderURL))
    , m_model(new FileNodeModel(this))
    , m_view(new QTreeView(this))
{
    setObjectName(QStringLiteral("fileCreationTree"));
    setFixedWidth(columnWidth);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel *header = secondaryLabel(textStyleLabel(QStringLiteral("Project Structure"), TextStyle::caption, this));
    header->setObjectName(QStringLiteral("projectStructureHeader"));
    header->setContentsMargins(16, 12, 16, 8);
    layout->addWidget(header);

    m_view->setObjectName(QStringLiteral("fileCreationTreeView"));
    m_view->setModel(m_model);
    m_view->setHeaderHidden(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setTextElideMode(Qt::ElideMiddle);
    m_view->setUniformRowHeights(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_view, 1);

    const QUrl initial = asRowID(m_initialFolderURL);
    m_selected.insert({initial, false});
    m_expanded = foldersAbove(m_projectRootURL, initial);

    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &FileCreationTree::selectionChanged);
    connect(m_view, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (const FileNode *node = m_model->node(index); node && !m_restoring)
            m_expanded.insert(node->id);
    });
    connect(m_view, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (const FileNode *node = m_model->node(index); node && !m_restoring)
            m_expanded.remove(node->id);
    });
    connect(m_view, &QWidget::customContextMenuRequested, this, &FileCreationTree::showContextMenu);
}

FileCreationTree::~FileCreationTree() = default;

const QList<FileNode> &FileCreationTree::fileTree() const
{
    return m_model->tree();
}

QSet<QUrl> FileCreationTree::selection() const
{
    QSet<QUrl> ids;
    for (const RowKey &key : m_selected)
        ids.insert(key.first);
    return ids;
}

void FileCreationTree::rebuild(const QList<PendingFileRequest> &requests)
{
    const quint64 generation = ++m_generation;
    const QUrl root = m_projectRootURL;
    auto *watcher = new QFutureWatcher<QList<FileNode>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // A later rebuild has started: its tree is the one to show.
        if (generation == m_generation)
            showTree(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([root, requests] {
        const QCollator collator = fileNameCollator();
        return buildFileTree(root, requests, collator);
    }));
}

void FileCreationTree::showTree(QList<FileNode> tree)
{
    m_restoring = true;
    const QSet<RowKey> selected = m_selected;
    m_model->setTree(std::move(tree));
    m_selected = selected;
    restore({}, m_model->tree());
    m_restoring = false;
    emit rebuilt();
}

void FileCreationTree::restore(const QModelIndex &parent, const QList<FileNode> &level)
{
    // Indexes are made only for folders and remembered rows: most rows of a
    // large project are files nobody selected.
    for (int row = 0; row < int(level.size()); ++row) {
        const FileNode &node = level.at(row);
        const bool selected = m_selected.contains({node.id, node.isPending});
        if (!selected && !node.children)
            continue;
        const QModelIndex index = m_model->index(row, 0, parent);
        if (selected)
            m_view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!node.children)
            continue;
        if (m_expanded.contains(node.id))
            m_view->expand(index);
        restore(index, *node.children);
    }
}

void FileCreationTree::selectionChanged()
{
    if (m_restoring)
        return;
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    m_selected.clear();
    for (const QModelIndex &index : rows) {
        if (const FileNode *node = m_model->node(index))
            m_selected.insert({node->id, node->isPending});
    }
    if (rows.isEmpty())
        return; // an empty selection keeps the last target
    QModelIndex chosen = m_view->currentIndex();
    if (!m_view->selectionModel()->isRowSelected(chosen.row(), chosen.parent()))
        chosen = rows.first();
    if (const FileNode *node = m_model->node(chosen))
        emit targetFolderChanged(targetFolderForSelection(node->id));
}

void FileCreationTree::showContextMenu(const QPoint &position)
{
    const FileNode *node = m_model->node(m_view->indexAt(position));
    if (!node || !node->requestID)
        return;
    const QUuid requestID = *node->requestID;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("fileCreationTreeMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *remove = menu->addAction(QStringLiteral("Remove from Queue"));
    remove->setObjectName(QStringLiteral("removeFromQueueAction"));
    connect(remove, &QAction::triggered, this, [this, requestID] { emit removeRequested(requestID); });
    menu->popup(m_view->viewport()->mapToGlobal(position));
}

} // namespace doveraz
