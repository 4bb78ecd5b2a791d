#pragma once

#include "Doveraz/Generators/FileNode.h"
#include "Doveraz/Generators/PendingFileRequest.h"

#include <QList>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QWidget>

class QModelIndex;
class QTreeView;

namespace doveraz {

class FileNodeModel;

// The "Project Structure" column of the file-creation sheet: the project's
// folders and files read from disk, with every queued file placed in green in
// its folder. Selecting a row chooses the folder the next queued file goes to.
//
// A rebuild reads the disk on a worker; only the newest rebuild is shown, and
// the selection and the open folders survive it. Selections restored after a
// rebuild are not changes: they never move the target folder.
class FileCreationTree : public QWidget
{
    Q_OBJECT

public:
    explicit FileCreationTree(QUrl projectRootURL, QUrl initialFolderURL, QWidget *parent = nullptr);
    ~FileCreationTree() override;

    // Rebuilds the tree from disk and the queue, off the GUI thread; the
    // selection and the expanded folders are kept.
    void rebuild(const QList<PendingFileRequest> &requests);

    // The tree last shown.
    const QList<FileNode> &fileTree() const;
    // The ids of the selected rows.
    QSet<QUrl> selection() const;
    QTreeView *treeView() const { return m_view; }

signals:
    // The folder a changed selection makes the next request's target.
    void targetFolderChanged(const QUrl &folderURL);
    // "Remove from Queue" on a queued row.
    void removeRequested(const QUuid &requestID);
    // A rebuild has been shown.
    void rebuilt();

private:
    // A row as it is remembered across rebuilds: a queued file and a file on
    // disk may share an id.
    using RowKey = std::pair<QUrl, bool>;

    void showTree(QList<FileNode> tree);
    void restore(const QModelIndex &parent, const QList<FileNode> &level);
    void selectionChanged();
    void showContextMenu(const QPoint &position);

    QUrl m_projectRootURL;
    QUrl m_initialFolderURL;
    FileNodeModel *m_model;
    QTreeView *m_view;
    quint64 m_generation = 0;
    bool m_restoring = false;
    QSet<RowKey> m_selected;
    QSet<QUrl> m_expanded;
};

} // namespace doveraz
