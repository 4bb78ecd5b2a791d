#include "Doveraz/Workspace/WorkspaceSupport.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace doveraz::workspace {

bool isFolder(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

QString folderPath(const QUrl &folderUrl)
{
    return QDir::cleanPath(folderUrl.toLocalFile());
}

bool isUsableNeighborCount(qint64 count)
{
    return count >= 1 && count <= std::numeric_limits<int>::max();
}

int neighborCountOf(const std::optional<DoverazMasterConfig> &config)
{
    // One out of range was refused with a line when the file was read.
    if (config && config->neighborCount && isUsableNeighborCount(*config->neighborCount))
        return int(*config->neighborCount);
    return SemanticIndex::defaultNeighborCount;
}

} // namespace doveraz::workspace
