#include "Doveraz/Workspace/FileTreeView.h"

#include "Doveraz/Workspace/WorkspaceController.h"

namespace doveraz {

FileTreeView::FileTreeView(WorkspaceController &workspace, QWidget *parent)
    : QTreeView(parent)
    , m_workspace(&workspace)
{
    setObjectName(QStringLiteral("fileTree"));
    setHeaderHidden(true);
}

} // namespace doveraz
