#pragma once

#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Model/FileItem.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace doveraz {

// Builds, updates and searches a project's semantic index. The index itself
// belongs to the caller (SemanticIndex); which files go in and how their
// text is cut is IndexFileSelection's, the index on disk IndexCache's.
//
// Threads: buildIndex, addFile and reindexFile each run on a worker thread of
// their own, with their own network access: the build engine is
// SemanticIndexBuilder (several embedding requests open, replies decoded and
// vectors added on a small pool, keys, map entries and console lines settled
// in piece order), a file update SemanticIndexFileUpdate (one piece after
// another). The caller awaits them from any thread. search embeds the query
// on the calling thread (the GUI thread). The settings they work with
// (neighbour count, embedding model) are the index's own.
namespace SemanticVectorStore {

using FileMap = SemanticIndex::FileMap;

struct Chunk
{
    QString text;
    int chunkIndex = 0;
    bool operator==(const Chunk &) const = default;
};

struct FileChunks
{
    FileItem item;
    QList<Chunk> chunks;
    std::optional<QString> summary;
};

struct PreparedFiles
{
    QList<FileChunks> files;
    int chunkTotal = 0;
    int summaryCount = 0;
};

struct SearchHit
{
    QUrl url;
    float distance = 0;
};

// (file position from 0, number of files, file name); called on the build's thread.
using ProgressCallback = std::function<void(int position, int fileCount, const QString &fileName)>;

// One text, one vector, from the embeddings service (settings
// "embeddingsBaseURL" and the key "embeddingsAPIKey"). The length is not checked.
QCoro::Task<std::vector<float>> embed(QString text, std::optional<int> dimensions, QString model);

inline constexpr int requestedDimensions = 1536;

// The index carries the neighbour count and the model (the default one
// when none is given).
QCoro::Task<std::shared_ptr<SemanticIndex>> buildIndex(FileItem root, int neighborCount,
    std::optional<QString> model, QList<GitIgnoreRule> rules, QHash<QUrl, QString> summaries,
    ProgressCallback progress = {});
// The pieces nearest to the query, nearest first (a file may come several
// times). k is ignored when useDefault is set (the index's neighbour count then).
QCoro::Task<QList<SearchHit>> search(std::shared_ptr<SemanticIndex> index, QString query, int k, bool useDefault);
// Brings one file into the index (reindexing it when it is already there).
QCoro::Task<> addFile(QUrl file, std::optional<QString> summary, std::shared_ptr<SemanticIndex> index);
QCoro::Task<> reindexFile(QUrl file, std::optional<QString> summary, std::shared_ptr<SemanticIndex> index);
std::optional<qint64> maxKey(const FileMap &fileMap);

} // namespace SemanticVectorStore

} // namespace doveraz
