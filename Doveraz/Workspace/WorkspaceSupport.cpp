#include "Doveraz/Workspace/WorkspaceSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace doveraz::workspace {

namespace {

constexpr int defaultNeighborCount = 50;

} // namespace

bool isFolder(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

QString folderPath(const QUrl &folderUrl)
{
    return QDir::cleanPath(folderUrl.toLocalFile());
}

int neighborCountOf(const std::optional<DoverazMasterConfig> &config)
{
    if (config && config->neighborCount)
        return int(*config->neighborCount);
    return defaultNeighborCount;
}

FetchDescriptor oneByUrlString(const QString &text)
{
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == text;
    descriptor.fetchLimit = 1;
    return descriptor;
}

void releaseOnWorker(SemanticIndex::FileMap map)
{
    if (!map.isEmpty())
        QThreadPool::globalInstance()->start([map = std::move(map)]() mutable { map = {}; });
}

} // namespace doveraz::workspace
