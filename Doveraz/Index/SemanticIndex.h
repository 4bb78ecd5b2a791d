#pragma once

#include "Doveraz/Index/SemanticIndexUpdateGate.h"
#include "Doveraz/Index/USearchIndex.h"

#include <QMap>
#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

namespace doveraz {

// One project's semantic index: the vector index and its key-to-file map
// (one entry per stored vector, several keys per file). The workspace owns it
// and hands the same object to the chat, so a search on the GUI thread may
// run while a per-file update changes it on a worker thread: every read and
// change of the pair goes through the pair lock, and vector and map entry
// change together. A cache write reads the pair for as long as the disk takes:
// searches run beside it, and changes wait for it without holding up the
// searches that come after them.
//
// It carries its own search settings: each window's project searches with its
// own neighbour count and asks for its queries' vectors from the model its
// vectors came from, whatever another window opened since.
//
// It is only ever shared, and its last owner may be anywhere: a window that
// closed, a chat's context, an update that ended after its workspace. Freeing
// a large one (its graph, its file's mapping, its map's URLs) takes tens of
// milliseconds, so where the last owner lets go on the GUI thread it is freed
// on the global pool.
class SemanticIndex
{
public:
    using FileMap = QMap<qint64, QUrl>;

    static constexpr int defaultNeighborCount = 50;
    static const QString defaultEmbeddingModel;

    static std::shared_ptr<SemanticIndex> make(std::unique_ptr<USearchIndex> index, FileMap fileMap = {},
        QString embeddingModel = defaultEmbeddingModel);
    SemanticIndex(const SemanticIndex &) = delete;
    SemanticIndex &operator=(const SemanticIndex &) = delete;

    std::uint32_t dimensions() const { return m_index->dimensions(); }
    // The model the vectors were made with: queries and added pieces use it too.
    const QString &embeddingModel() const { return m_embeddingModel; }
    // The pieces a search with the default count returns; the project's
    // configuration sets it when the project is opened.
    int neighborCount() const { return m_neighborCount.load(); }
    void setNeighborCount(int count) { m_neighborCount.store(count); }
    // A copy of the map as it stands.
    FileMap fileMap() const;
    std::size_t vectorCount() const;

    // Stores the vector and its map entry together; throws what the index throws,
    // and then neither is stored.
    void add(qint64 key, std::span<const float> vector, const QUrl &file);
    // Removes the key's vector and entry together; throws what the index throws,
    // and then both stay.
    void remove(qint64 key);
    // The nearest stored pieces, as (file, distance), nearest first; keys without
    // a map entry are left out.
    QList<std::pair<QUrl, float>> nearest(std::span<const float> query, std::size_t count) const;
    void reserve(std::uint32_t capacity);
    // Saves the index file and returns the map of exactly that file.
    FileMap save(const std::string &path) const;

    // Held by a per-file update for its whole run (across its network waits),
    // so two updates never interleave.
    SemanticIndexUpdateGate &updateGate() { return m_updateGate; }

    // Pieces the build that made this index could not store (failed
    // requests, wrong lengths, failed adds); 0 for an index from the cache.
    qint64 skippedPieces() const { return m_skippedPieces.load(); }
    void setSkippedPieces(qint64 count) { m_skippedPieces.store(count); }

private:
    SemanticIndex(std::unique_ptr<USearchIndex> index, FileMap fileMap, QString embeddingModel);

    std::unique_ptr<USearchIndex> m_index;
    FileMap m_fileMap;
    mutable QReadWriteLock m_pairLock;
    // Held by a save for its whole run and by a change before it takes the
    // pair lock: a change waiting for a save waits here, where it does not
    // keep readers out of the pair lock.
    mutable QMutex m_saving;
    SemanticIndexUpdateGate m_updateGate;
    std::atomic<qint64> m_skippedPieces{0};
    const QString m_embeddingModel;
    std::atomic<int> m_neighborCount{defaultNeighborCount};
};

} // namespace doveraz
