#pragma once

#include "Doveraz/Index/SemanticIndex.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class QThreadPool;

namespace doveraz {

// A project's semantic index on disk: one folder per project, the metadata
// file beside the index file.
namespace IndexCache {

inline constexpr double cacheLifetimeHours = 48;
// <generic cache>/com.yourapp.doveraz/ProjectCache/<UPPER-CASE id>; none
// when the platform gives no such folder. Creates nothing.
std::optional<QString> cacheDirectory(const QUuid &projectId);
// What a restored cache must match to be trusted; the workspace gives both.
struct CacheRequirements
{
    // The vector length searches ask for: vectors of another length
    // would fail every search.
    std::optional<qint64> dimensions;
    // The project folder: every file the map names lies below it (a
    // copied folder keeps the id of the original).
    QString projectRoot;
};
// The project's fresh cache, or nothing (a failure is written to the
// console). The index has the model the cache names and the default
// neighbour count.
std::shared_ptr<SemanticIndex> loadCache(const QUuid &projectId,
    const QDateTime &now = QDateTime::currentDateTimeUtc(), const CacheRequirements &required = {});
// Replaces the project's cache, naming the index's model; throws the first error met.
void saveCache(const QUuid &projectId, const SemanticIndex &index);
// The one thread every cache write of the process runs on, one write at a
// time, so two windows never compete for the disk with whole indexes. The
// application's end waits for the write under way, as it does for the
// global pool.
QThreadPool &cacheWriters();

} // namespace IndexCache

} // namespace doveraz
