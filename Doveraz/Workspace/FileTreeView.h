#pragma once

#include <QTreeView>

namespace doveraz {

class WorkspaceController;

// The workspace's sidebar: the open project's file tree, rendered from the
// controller's state and writing the user's selection back to it.
class FileTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit FileTreeView(WorkspaceController &workspace, QWidget *parent = nullptr);

private:
    WorkspaceController *m_workspace;
};

} // namespace doveraz
