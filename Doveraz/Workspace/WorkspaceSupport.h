#pragma once

#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/Index/SemanticIndex.h"

#include <QString>
#include <QUrl>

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

} // namespace doveraz::workspace
