#pragma once

#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Workspace/FileItem.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace doveraz {

// Builds, updates, searches and caches a project's semantic index. Static
// members only: the index itself belongs to the caller (SemanticIndex).
//
// Threads: buildIndex, addFile and reindexFile each run on a worker thread of
// their own, with their own network access: the build engine is
// SemanticIndexBuilder (several embedding requests open, replies decoded and
// vectors added on a small pool, keys, map entries and console lines settled
// in piece order), a file update SemanticIndexFileUpdate (one piece after
// another). The caller awaits them from any thread. search embeds the query
// on the calling thread (the GUI thread). The settings they work with
// (neighbour count, embedding model) are the index's own.
class SemanticVectorStore
{
public:
    SemanticVectorStore() = delete;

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

    // ---- selection and chunking --------------------------------------------

    // Every file below item (or item itself when it is a file), depth first.
    static QList<FileItem> flattenFiles(const FileItem &item);
    static const QSet<QString> &excludedExtensions();
    static const QStringList &excludedPathFragments();
    // Whether the file is left out by extension, name or path fragment. The
    // fragments are matched against the path below the project root (with a
    // leading "/"), so the folders above the project play no part.
    static bool isExcluded(const QUrl &file, const QUrl &projectRoot);
    // Whether the file, links followed, lies inside the project folder; one
    // that does not gets a console line: its text is never sent.
    static bool isInsideProject(const QUrl &file, const QUrl &projectRoot);
    // The file's labelled pieces; never empty.
    static QList<Chunk> chunk(const QString &text, const QUrl &file);
    // The file's whole text, its encoding detected; empty when it cannot be read.
    static QString readText(const QUrl &file);
    // Throws VectorStoreError::noFiles when nothing is left to index.
    static PreparedFiles prepareFileChunks(const FileItem &root, const QList<GitIgnoreRule> &rules,
        const QHash<QUrl, QString> &summaries);

    // ---- embeddings ------------------------------------------------------------

    // One text, one vector, from the embeddings service (settings
    // "embeddingsBaseURL" and the key "embeddingsAPIKey"). The length is not checked.
    static QCoro::Task<std::vector<float>> embed(QString text, std::optional<int> dimensions, QString model);

    // ---- the index ---------------------------------------------------------------

    static constexpr int requestedDimensions = 1536;

    // The index carries the neighbour count and the model (the default one
    // when none is given).
    static QCoro::Task<std::shared_ptr<SemanticIndex>> buildIndex(FileItem root, int neighborCount,
        std::optional<QString> model, QList<GitIgnoreRule> rules, QHash<QUrl, QString> summaries,
        ProgressCallback progress = {});
    // The pieces nearest to the query, nearest first (a file may come several
    // times). k is ignored when useDefault is set (the index's neighbour count then).
    static QCoro::Task<QList<SearchHit>> search(std::shared_ptr<SemanticIndex> index, QString query, int k,
        bool useDefault);
    // Brings one file into the index (reindexing it when it is already there).
    static QCoro::Task<> addFile(QUrl file, std::optional<QString> summary, std::shared_ptr<SemanticIndex> index);
    static QCoro::Task<> reindexFile(QUrl file, std::optional<QString> summary, std::shared_ptr<SemanticIndex> index);
    static std::optional<qint64> maxKey(const FileMap &fileMap);

    // ---- disk cache ----------------------------------------------------------------

    static constexpr double cacheLifetimeHours = 48;
    // <generic cache>/com.yourapp.doveraz/ProjectCache/<UPPER-CASE id>; none
    // when the platform gives no such folder. Creates nothing.
    static std::optional<QString> cacheDirectory(const QUuid &projectId);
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
    static std::shared_ptr<SemanticIndex> loadCache(const QUuid &projectId,
        const QDateTime &now = QDateTime::currentDateTimeUtc(), const CacheRequirements &required = {});
    // Replaces the project's cache, naming the index's model; throws the first error met.
    static void saveCache(const QUuid &projectId, const SemanticIndex &index);
    // The one thread every cache write of the process runs on, one write at a
    // time, so two windows never compete for the disk with whole indexes. The
    // application's end waits for the write under way, as it does for the
    // global pool.
    static QThreadPool &cacheWriters();

private:
    static QCoro::Task<> startFileUpdate(QUrl file, std::optional<QString> summary,
        std::shared_ptr<SemanticIndex> index, bool reindex);
};

} // namespace doveraz
