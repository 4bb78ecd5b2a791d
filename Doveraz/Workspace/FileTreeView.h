#pragma once

#include "Doveraz/Model/FileItem.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTreeView>

#include <optional>

class QMessageBox;

namespace doveraz {

class FileRowDelegate;
class FileTag;
class FileTreeModel;
class WorkspaceController;

// The workspace's sidebar: the open project's file tree, rendered from the
// controller's state and writing the user's selection back to it.
//
// The controller owns the selection: a click sets it there, and the view
// follows the controller's selectionChanged (a change it made itself is not
// sent back). A new tree keeps the folders the user had open and the
// selection. The selected file's row carries the reindex button; pressing it
// asks the controller to reindex, which the view confirms in an alert.
class FileTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit FileTreeView(WorkspaceController &workspace, QWidget *parent = nullptr);

    FileTreeModel *fileTreeModel() const { return m_model; }
    FileRowDelegate *rowDelegate() const { return m_delegate; }
    // The row's geometry and style as the delegate is given them.
    QStyleOptionViewItem rowOption(const QModelIndex &index) const;

    // Shows a new tree: what a new root of the controller does. Folders that
    // were open stay open, the controller's selection stays selected.
    void showTree(const std::optional<FileItem> &root);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void followSelection();
    void sendSelection();
    void placeReindexButton();
    void showReindexAlert();

    WorkspaceController *m_workspace;
    FileTreeModel *m_model;
    FileRowDelegate *m_delegate;
    // Folders the user opened, by URL text, carried across rebuilds.
    QSet<QString> m_expanded;
    QUrl m_shownRoot;
    bool m_applyingSelection = false;
    QPersistentModelIndex m_buttonRow;
    QPointer<QMessageBox> m_reindexAlert;
    QString m_reindexAlertId; // the request the alert shows
    // The chip whose remove control was pressed, until the release.
    QPointer<FileTag> m_pressedRemove;
    QPersistentModelIndex m_pressedRow;
};

} // namespace doveraz
