#include "Doveraz/Index/SemanticIndex.h"

#include "Platform/Foundation/ReleaseOffGuiThread.h"

namespace doveraz {

const QString SemanticIndex::defaultEmbeddingModel = QStringLiteral("text-embedding-3-large");

std::shared_ptr<SemanticIndex> SemanticIndex::make(std::unique_ptr<USearchIndex> index, FileMap fileMap,
    QString embeddingModel)
{
    return std::shared_ptr<SemanticIndex>(
        new SemanticIndex(std::move(index), std::move(fileMap), std::move(embeddingModel)),
        DeleteOffGuiThread<SemanticIndex>());
}

SemanticIndex::SemanticIndex(std::unique_ptr<USearchIndex> index, FileMap fileMap, QString embeddingModel)
    : m_index(std::move(index))
    , m_fileMap(std::move(fileMap))
    , m_embeddingModel(std::move(embeddingModel))
{
}

SemanticIndex::FileMap SemanticIndex::fileMap() const
{
    QReadLocker lock(&m_pairLock);
    return m_fileMap;
}

std::size_t SemanticIndex::vectorCount() const
{
    QReadLocker lock(&m_pairLock);
    return m_index->size();
}

void SemanticIndex::add(qint64 key, std::span<const float> vector, const QUrl &file)
{
    QMutexLocker noSave(&m_saving);
    // A restored index is copied out of its file first, outside the pair lock.
    m_index->makeWritable();
    QWriteLocker lock(&m_pairLock);
    m_index->add(std::uint64_t(key), vector);
    m_fileMap.insert(key, file);
}

void SemanticIndex::remove(qint64 key)
{
    QMutexLocker noSave(&m_saving);
    // A restored index is copied out of its file first, outside the pair lock.
    m_index->makeWritable();
    QWriteLocker lock(&m_pairLock);
    m_index->remove(std::uint64_t(key));
    m_fileMap.remove(key);
}

QList<std::pair<QUrl, float>> SemanticIndex::nearest(std::span<const float> query, std::size_t count) const
{
    QReadLocker lock(&m_pairLock);
    const USearchIndex::SearchResult found = m_index->search(query, count);
    QList<std::pair<QUrl, float>> hits;
    hits.reserve(qsizetype(found.keys.size()));
    for (std::size_t i = 0; i < found.keys.size(); ++i) {
        const auto entry = m_fileMap.constFind(qint64(found.keys[i]));
        if (entry != m_fileMap.constEnd())
            hits.append({*entry, found.distances[i]});
    }
    return hits;
}

void SemanticIndex::reserve(std::uint32_t capacity)
{
    QMutexLocker noSave(&m_saving);
    // A restored index is copied out of its file first, outside the pair lock.
    m_index->makeWritable();
    QWriteLocker lock(&m_pairLock);
    m_index->reserve(capacity);
}

SemanticIndex::FileMap SemanticIndex::save(const std::string &path) const
{
    // A read lock keeps updates out, so the map returned is the saved file's.
    QMutexLocker saving(&m_saving);
    QReadLocker lock(&m_pairLock);
    m_index->save(path);
    return m_fileMap;
}

} // namespace doveraz
