#pragma once

#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/ModelContext.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <optional>

// Small helpers the workspace controller and its parts share.
namespace doveraz::workspace {

// A local URL that names an existing folder.
bool isFolder(const QUrl &url);

// A folder's path as the console names it: no trailing "/".
QString folderPath(const QUrl &folderUrl);

// The configured neighbour count of the index, else the default.
// 1 to INT_MAX: a count outside picks no context file or cannot be asked for.
bool isUsableNeighborCount(qint64 count);
// How much of the configuration file the console shows when it is read.
inline constexpr qsizetype configEchoLimitBytes = 64 * 1024;
int neighborCountOf(const std::optional<DoverazMasterConfig> &config);

// The one record whose urlString is text.
FetchDescriptor oneByUrlString(const QString &text);

// The record of kind T whose urlString is text: the stored one, else one
// inserted in this context whose save still waits for a busy store. A fetch
// alone misses that one, and whoever looks again meanwhile would make a
// second record. Throws PersistenceError.
template<class T>
T *recordByUrlString(ModelContext &context, const QString &text)
{
    const QList<T *> found = context.fetch<T>(oneByUrlString(text));
    if (!found.isEmpty())
        return found.first();
    const QList<T *> unsaved = context.unsavedInserts<T>();
    const auto it = std::find_if(unsaved.cbegin(), unsaved.cend(),
        [&text](const T *record) { return record->urlString() == text; });
    return it == unsaved.cend() ? nullptr : *it;
}

// Dropping the last hold on a project's map frees one node per vector: at
// 100,000 that held up the GUI thread for 8-14 ms after every update of the
// index (the index's own map had moved on to a changed copy). A worker frees it.
void releaseOnWorker(SemanticIndex::FileMap map);

} // namespace doveraz::workspace
