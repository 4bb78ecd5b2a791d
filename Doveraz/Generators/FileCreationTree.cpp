#include "Doveraz/Generators/FileCreationTree.h"

namespace doveraz {

FileCreationTree::FileCreationTree(QUrl projectRootURL, QUrl initialFolderURL, QWidget *parent)
    : QWidget(parent)
    , m_projectRootURL(std::move(projectRootURL))
    , m_initialFolderURL(std::move(initialFolderURL))
{
    setObjectName(QStringLiteral("fileCreationTree"));
}

FileCreationTree::~FileCreationTree() = default;

void FileCreationTree::rebuild(const QList<PendingFileRequest> &)
{
    emit rebuilt();
}

} // namespace doveraz
