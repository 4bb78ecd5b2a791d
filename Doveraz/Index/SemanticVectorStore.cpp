#include "Doveraz/Index/SemanticVectorStore.h"

#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticVectorStorePrivate.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/WorkerThread.h"
#include "Platform/Network/TransportError.h"

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <deque>
#include <climits>
#include <limits>

namespace doveraz {

using namespace vectorstore;

namespace {
const QString defaultEmbeddingModel = QStringLiteral("text-embedding-3-large");

std::atomic<int> sharedNeighborCount{SemanticVectorStore::defaultNeighborCount};
std::atomic<qint64> sharedDimensions{-1}; // -1: none yet

QMutex &modelMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &sharedModel()
{
    static QString model = defaultEmbeddingModel;
    return model;
}

QString pieceText(const SemanticVectorStore::Chunk &chunk, const std::optional<QString> &summary)
{
    if (!hasSummary(summary))
        return chunk.text;
    return QStringLiteral("File Summary: ") + *summary + QStringLiteral("\n\n") + chunk.text;
}

QString standaloneSummaryText(const QString &name, const QString &summary)
{
    return QStringLiteral("File: ") + name + QStringLiteral("\nPath: ") + name + QStringLiteral("\nSummary: ")
        + summary;
}

bool isVectorStoreError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VectorStoreError &) {
        return true;
    } catch (...) {
        return false;
    }
}

std::uint32_t capacityCount(qint64 count)
{
    return std::uint32_t(std::clamp<qint64>(count, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The result of one embedding attempt: the vector, or the error to report.
struct Embedded
{
    std::vector<float> vector;
    std::exception_ptr error;
};

// The client is a copy: a request may outlive the operation that started it.
QCoro::Task<Embedded> tryEmbed(EmbeddingsClient client, QString text)
{
    Embedded result;
    try {
        QString model = SemanticVectorStore::embeddingModel();
        result.vector = co_await client.embed(std::move(text), SemanticVectorStore::requestedDimensions,
            std::move(model));
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// One piece of a build or a file update: embedded, checked against the
// index's own length, stored under key with its file. A piece that is not
// stored spends no key.
struct StoredPiece
{
    enum class Outcome { stored, wrongLength, failed } outcome = Outcome::failed;
    std::size_t length = 0;    // of the vector the service sent
    std::exception_ptr error;  // when failed
};

StoredPiece storeEmbedded(const Embedded &embedded, SemanticIndex &index, const QUrl &file, qint64 key)
{
    StoredPiece piece;
    piece.length = embedded.vector.size();
    if (embedded.error) {
        piece.error = embedded.error;
        return piece;
    }
    if (embedded.vector.size() != index.dimensions()) {
        piece.outcome = StoredPiece::Outcome::wrongLength;
        return piece;
    }
    try {
        index.add(key, embedded.vector, file);
        piece.outcome = StoredPiece::Outcome::stored;
    } catch (...) {
        piece.error = std::current_exception();
    }
    return piece;
}

QCoro::Task<StoredPiece> storePiece(const EmbeddingsClient &client, QString text, SemanticIndex &index,
    const QUrl &file, qint64 key)
{
    const Embedded embedded = co_await tryEmbed(client, std::move(text));
    co_return storeEmbedded(embedded, index, file, key);
}

// Embedding requests a build keeps open at once. Replies are stored, keys
// handed out and console lines written in the order of the pieces all the
// same, so the index is the one a build of one request at a time makes.
constexpr std::size_t requestsInFlight = 8;

// One step of a build, in piece order: the start of a file, or one of its
// pieces with its request already under way.
struct BuildStep
{
    enum class Kind { fileStart, chunk, summary } kind = Kind::fileStart;
    int file = 0;       // position in the selection
    int chunkIndex = 0; // a chunk's
    int chunkCount = 0; // a file start's
    std::optional<QCoro::Task<Embedded>> request;
};

// Walks the selected files in order and starts their pieces' requests while
// there is room, reading each file only when its pieces are due: a build
// holds the text of a few files, never the whole project's.
class PieceSource
{
public:
    PieceSource(const EmbeddingsClient &client, const QList<FileItem> &files, const QHash<QUrl, QString> &summaries,
        QList<SemanticVectorStore::Chunk> firstChunks)
        : m_client(client), m_files(files), m_summaries(summaries), m_chunks(std::move(firstChunks))
    {
    }

    void fill(std::deque<BuildStep> &steps, std::size_t &inFlight)
    {
        while (inFlight < requestsInFlight && m_file < m_files.size()) {
            const QUrl &url = m_files[m_file].url;
            if (!m_open) {
                if (m_file > 0)
                    m_chunks = SemanticVectorStore::chunk(SemanticVectorStore::readText(url), url);
                m_summary = summaryFor(m_summaries, url);
                m_open = true;
                m_next = 0;
                m_summaryStarted = false;
                BuildStep start;
                start.file = int(m_file);
                start.chunkCount = int(m_chunks.size());
                steps.push_back(std::move(start));
            } else if (m_next < m_chunks.size()) {
                const SemanticVectorStore::Chunk &chunk = m_chunks[m_next++];
                if (m_file == 0 && chunk.chunkIndex == 0)
                    continue; // stored as the probe
                BuildStep step;
                step.kind = BuildStep::Kind::chunk;
                step.file = int(m_file);
                step.chunkIndex = chunk.chunkIndex;
                step.request.emplace(tryEmbed(m_client, pieceText(chunk, m_summary)));
                steps.push_back(std::move(step));
                ++inFlight;
            } else if (!m_summaryStarted && hasSummary(m_summary)) {
                m_summaryStarted = true;
                BuildStep step;
                step.kind = BuildStep::Kind::summary;
                step.file = int(m_file);
                step.request.emplace(tryEmbed(m_client, standaloneSummaryText(fileName(url), *m_summary)));
                steps.push_back(std::move(step));
                ++inFlight;
            } else {
                m_open = false;
                m_chunks.clear();
                ++m_file;
            }
        }
    }

private:
    const EmbeddingsClient &m_client;
    const QList<FileItem> &m_files;
    const QHash<QUrl, QString> &m_summaries;
    QList<SemanticVectorStore::Chunk> m_chunks;
    std::optional<QString> m_summary;
    qsizetype m_file = 0;
    qsizetype m_next = 0;
    bool m_open = false;
    bool m_summaryStarted = false;
};

// The error line of a piece: one lead for the index's own error type, another
// for the rest, then the error's description.
QString errorLine(const std::exception_ptr &error, const QString &vectorStoreLead, const QString &otherLead)
{
    return (isVectorStoreError(error) ? vectorStoreLead : otherLead) + describe(error);
}

// The same words in a build and in a file update.
QString standaloneSummaryErrorLine(const std::exception_ptr &error, const QString &name)
{
    return errorLine(error, QStringLiteral("⚠️ VectorStoreError on standalone summary for ") + name + QStringLiteral(": "),
        QStringLiteral("⚠️ Skipped standalone summary for ") + name + QStringLiteral(": "));
}

} // namespace

// ---- shared state ---------------------------------------------------------------

int SemanticVectorStore::neighborCount()
{
    return sharedNeighborCount.load();
}

void SemanticVectorStore::setNeighborCount(int count)
{
    sharedNeighborCount.store(count);
}

QString SemanticVectorStore::embeddingModel()
{
    QMutexLocker lock(&modelMutex());
    return sharedModel();
}

void SemanticVectorStore::setEmbeddingModel(const QString &model)
{
    QMutexLocker lock(&modelMutex());
    sharedModel() = model;
}

std::optional<int> SemanticVectorStore::dimensions()
{
    const qint64 value = sharedDimensions.load();
    return value < 0 ? std::nullopt : std::optional<int>(int(value));
}

void SemanticVectorStore::setDimensions(std::optional<int> dimensions)
{
    sharedDimensions.store(dimensions ? qint64(*dimensions) : -1);
}

void SemanticVectorStore::resetSharedState()
{
    setNeighborCount(defaultNeighborCount);
    setEmbeddingModel(defaultEmbeddingModel);
    setDimensions(std::nullopt);
}

// ---- embeddings -------------------------------------------------------------------

QCoro::Task<std::vector<float>> SemanticVectorStore::embed(QString text, std::optional<int> dimensions, QString model)
{
    const EmbeddingsClient client = co_await EmbeddingsClient::fromSettings();
    co_return co_await client.embed(std::move(text), dimensions, std::move(model));
}

// ---- the index ----------------------------------------------------------------------

QCoro::Task<std::shared_ptr<SemanticIndex>> SemanticVectorStore::buildIndex(FileItem root, int neighborCount,
    std::optional<QString> model, QList<GitIgnoreRule> rules, QHash<QUrl, QString> summaries,
    ProgressCallback progress)
{
    setNeighborCount(neighborCount);
    if (model)
        setEmbeddingModel(*model);
    EmbeddingsClient client = co_await EmbeddingsClient::fromSettings();
    // GCC 12 destroys temporaries inside a co_await expression twice: the body is a local.
    std::function<QCoro::Task<std::shared_ptr<SemanticIndex>>()> body =
        [client = std::move(client), root = std::move(root), rules = std::move(rules),
            summaries = std::move(summaries), progress = std::move(progress)]() {
            return runBuild(client, root, rules, summaries, progress);
        };
    co_return co_await runOnWorkerThread(std::move(body));
}

QCoro::Task<std::shared_ptr<SemanticIndex>> SemanticVectorStore::runBuild(EmbeddingsClient client, FileItem root,
    QList<GitIgnoreRule> rules, QHash<QUrl, QString> summaries, ProgressCallback progress)
{
    // A first pass counts the pieces (for the one reservation before the
    // first add) and keeps only the first file's; the files are read again
    // when their pieces are due.
    const QList<FileItem> files = selectFiles(root, rules);
    QList<Chunk> firstChunks;
    int chunkTotal = 0;
    int summaryCount = 0;
    for (const FileItem &file : files) {
        QList<Chunk> chunks = chunk(readText(file.url), file.url);
        chunkTotal += int(chunks.size());
        if (hasSummary(summaryFor(summaries, file.url)))
            ++summaryCount;
        if (firstChunks.isEmpty())
            firstChunks = std::move(chunks);
    }
    reportChunkTotals(chunkTotal, summaryCount);
    const QUrl firstUrl = files.front().url;
    const Chunk &probe = firstChunks.front();

    // Files may hold secrets: the console gets the probe's size, never its text.
    Console::line(QStringLiteral("Probe text: %1 characters").arg(n(probe.text.size())));
    QString probeText = probe.text;
    Embedded probed = co_await tryEmbed(client, std::move(probeText));
    if (probed.error)
        throw VectorStoreError::dimensionProbeFailure(probed.error);

    const std::size_t length = probed.vector.size();
    const int dims = int(std::min<std::size_t>(length, INT_MAX));
    setDimensions(dims);
    Console::line(QStringLiteral("📐 Embedding dim: %1").arg(n(length)));

    std::unique_ptr<USearchIndex> vectors;
    std::uint32_t reserved = capacityCount(qint64(chunkTotal) + summaryCount);
    try {
        if (length > std::numeric_limits<std::uint32_t>::max())
            throw Error(QStringLiteral("Doveraz.SemanticVectorStore"), 1,
                QStringLiteral("The embedding is too long for the index."));
        vectors = USearchIndex::make(USearchMetric::cos, std::uint32_t(length), connectivity, USearchScalar::f32);
        vectors->reserve(reserved);
    } catch (...) {
        throw VectorStoreError::indexReservationFailed(std::current_exception());
    }
    auto index = std::make_shared<SemanticIndex>(std::move(vectors));
    index->add(0, probed.vector, firstUrl);
    probed = {};
    qint64 nextKey = 1;

    const int fileCount = int(files.size());
    // A piece the service could not even be reached for: the pieces after it
    // fail alike, and an index built without them would be cached and
    // restored as if whole. The build goes to its end (the requests under way
    // are awaited) and then fails with this piece's reason.
    std::exception_ptr unreachable;
    QUrl unreachableFile;
    PieceSource source(client, files, summaries, std::move(firstChunks));
    std::deque<BuildStep> steps;
    std::size_t inFlight = 0;
    source.fill(steps, inFlight);
    while (!steps.empty()) {
        BuildStep step = std::move(steps.front());
        steps.pop_front();
        const QUrl &url = files[step.file].url;
        const QString name = fileName(url);
        if (step.kind == BuildStep::Kind::fileStart) {
            if (progress)
                progress(step.file, fileCount, name);
            Console::line(QStringLiteral("📄 [%1/%2] %3 — %4 chunk(s)")
                              .arg(n(step.file + 1), n(fileCount), name, n(step.chunkCount)));
            source.fill(steps, inFlight);
            continue;
        }

        const Embedded embedded = co_await std::move(*step.request);
        step.request.reset();
        --inFlight;
        source.fill(steps, inFlight);

        // A file that grew since it was counted still finds room.
        if (index->vectorCount() >= reserved) {
            try {
                reserved = capacityCount(qint64(reserved) + qint64(requestsInFlight) + 1024);
                index->reserve(reserved);
            } catch (...) {
                // The add below fails and says why.
            }
        }
        const StoredPiece piece = storeEmbedded(embedded, *index, url, nextKey);
        if (piece.outcome == StoredPiece::Outcome::failed && !unreachable
            && TransportError::isTransportFailure(piece.error)) {
            unreachable = piece.error;
            unreachableFile = url;
        }
        if (step.kind == BuildStep::Kind::chunk) {
            switch (piece.outcome) {
            case StoredPiece::Outcome::stored:
                ++nextKey;
                break;
            case StoredPiece::Outcome::wrongLength:
                Console::line(QStringLiteral("⚠️ Dim mismatch for %1 chunk %2: expected %3, got %4 — skipping")
                                  .arg(name, n(step.chunkIndex), n(length), n(piece.length)));
                break;
            case StoredPiece::Outcome::failed:
                Console::line(errorLine(piece.error,
                    QStringLiteral("⚠️ VectorStoreError on %1 chunk %2: ").arg(name, n(step.chunkIndex)),
                    QStringLiteral("⚠️ Skipped chunk %1 of %2: ").arg(n(step.chunkIndex), name)));
                break;
            }
            continue;
        }
        switch (piece.outcome) {
        case StoredPiece::Outcome::stored:
            ++nextKey;
            Console::line(QStringLiteral("  ↳ Added standalone summary vector for ") + name);
            break;
        case StoredPiece::Outcome::wrongLength:
            Console::line(QStringLiteral("⚠️ Dim mismatch for standalone summary of %1: expected %2, got %3 — skipping")
                              .arg(name, n(length), n(piece.length)));
            break;
        case StoredPiece::Outcome::failed:
            Console::line(standaloneSummaryErrorLine(piece.error, name));
            break;
        }
    }

    if (unreachable)
        throw VectorStoreError::embeddingAPIFailure(unreachableFile, unreachable);
    Console::line(QStringLiteral("✅ Index built — %1 vectors across %2 files")
                      .arg(n(nextKey), n(distinctFiles(index->fileMap()))));
    co_return index;
}

QCoro::Task<QList<SemanticVectorStore::SearchHit>> SemanticVectorStore::search(std::shared_ptr<SemanticIndex> index,
    QString query, int k, bool useDefault)
{
    const EmbeddingsClient client = co_await EmbeddingsClient::fromSettings();
    QString model = embeddingModel();
    const std::vector<float> vector = co_await client.embed(std::move(query), requestedDimensions, std::move(model));
    if (vector.size() != index->dimensions())
        throw VectorStoreError::embeddingSizeMismatch(int(index->dimensions()),
            int(std::min<std::size_t>(vector.size(), INT_MAX)), QUrl());
    const int count = std::max(0, useDefault ? neighborCount() : k);
    QList<SearchHit> hits;
    for (const auto &[url, distance] : index->nearest(vector, std::size_t(count)))
        hits.append({url, distance});
    co_return hits;
}

QCoro::Task<> SemanticVectorStore::addFile(QUrl file, std::optional<QString> summary,
    std::shared_ptr<SemanticIndex> index)
{
    return startFileUpdate(std::move(file), std::move(summary), std::move(index), false);
}

QCoro::Task<> SemanticVectorStore::reindexFile(QUrl file, std::optional<QString> summary,
    std::shared_ptr<SemanticIndex> index)
{
    return startFileUpdate(std::move(file), std::move(summary), std::move(index), true);
}

QCoro::Task<> SemanticVectorStore::startFileUpdate(QUrl file, std::optional<QString> summary,
    std::shared_ptr<SemanticIndex> index, bool reindex)
{
    EmbeddingsClient client = co_await EmbeddingsClient::fromSettings();
    std::function<QCoro::Task<>()> body = [client = std::move(client), file = std::move(file),
                                              summary = std::move(summary), index = std::move(index), reindex]() {
        return runFileUpdate(client, file, summary, index, reindex);
    };
    co_await runOnWorkerThread(std::move(body));
}

std::optional<qint64> SemanticVectorStore::maxKey(const FileMap &fileMap)
{
    if (fileMap.isEmpty())
        return std::nullopt;
    return fileMap.lastKey();
}

QCoro::Task<> SemanticVectorStore::runFileUpdate(EmbeddingsClient client, QUrl file, std::optional<QString> summary,
    std::shared_ptr<SemanticIndex> index, bool reindex)
{
    // Waiting here holds up no thread but the update's own.
    const SemanticIndexUpdateGate::Pass exclusive = co_await index->updateGate().enter();
    if (!reindex) {
        const FileMap fileMap = index->fileMap();
        reindex = std::find(fileMap.cbegin(), fileMap.cend(), file) != fileMap.cend();
    }
    if (reindex)
        removeFile(file, *index);
    co_await addPieces(client, file, summary, *index);
}

void SemanticVectorStore::removeFile(const QUrl &file, SemanticIndex &index)
{
    const QString name = fileName(file);
    const FileMap fileMap = index.fileMap();
    int removed = 0;
    for (auto it = fileMap.cbegin(); it != fileMap.cend(); ++it) {
        if (it.value() != file)
            continue;
        try {
            index.remove(it.key());
            ++removed;
        } catch (...) {
            // Vector and entry stay together, so the index stays whole; the
            // new pieces get keys above it.
            Console::line(QStringLiteral("⚠️ Could not remove key %1 of %2: %3 — keeping it")
                              .arg(n(it.key()), name, describe(std::current_exception())));
        }
    }
    Console::line(QStringLiteral("🔄 Reindexing %1 — removed %2 old vector(s)").arg(name, n(removed)));
}

QCoro::Task<> SemanticVectorStore::addPieces(const EmbeddingsClient &client, QUrl file,
    std::optional<QString> summary, SemanticIndex &index)
{
    const QString name = fileName(file);
    const QList<Chunk> chunks = chunk(readText(file), file);
    const bool withSummary = hasSummary(summary);
    Console::line(QStringLiteral("📄 Adding %1 — %2 chunk(s)").arg(name, n(chunks.size()))
        + (withSummary ? QStringLiteral(" + 1 standalone summary") : QString()));

    try {
        index.reserve(capacityCount(maxKey(index.fileMap()).value_or(0) + chunks.size() + (withSummary ? 1 : 0) + 1));
    } catch (...) {
        throw VectorStoreError::indexReservationFailed(std::current_exception());
    }

    // Keys count on from the largest in the map, taken afresh for every piece.
    auto nextKey = [&index] {
        const std::optional<qint64> largest = maxKey(index.fileMap());
        return largest ? *largest + 1 : 0;
    };

    for (const Chunk &chunk : chunks) {
        QString text = pieceText(chunk, summary);
        const qint64 key = nextKey();
        const StoredPiece piece = co_await storePiece(client, std::move(text), index, file, key);
        switch (piece.outcome) {
        case StoredPiece::Outcome::stored:
            Console::line(QStringLiteral("  ↳ Added chunk %1 at key %2").arg(n(chunk.chunkIndex), n(key)));
            break;
        case StoredPiece::Outcome::wrongLength:
            Console::line(QStringLiteral("⚠️ Dim mismatch on add for %1 chunk %2 — skipping").arg(name, n(chunk.chunkIndex)));
            break;
        case StoredPiece::Outcome::failed:
            Console::line(errorLine(piece.error,
                QStringLiteral("⚠️ VectorStoreError adding %1 chunk %2: ").arg(name, n(chunk.chunkIndex)),
                QStringLiteral("⚠️ Skipped %1 chunk %2: ").arg(name, n(chunk.chunkIndex))));
            break;
        }
    }

    if (!withSummary)
        co_return;
    QString summaryText = standaloneSummaryText(name, *summary);
    const qint64 key = nextKey();
    const StoredPiece piece = co_await storePiece(client, std::move(summaryText), index, file, key);
    switch (piece.outcome) {
    case StoredPiece::Outcome::stored:
        Console::line(QStringLiteral("  ↳ Added standalone summary vector for %1 at key %2").arg(name, n(key)));
        break;
    case StoredPiece::Outcome::wrongLength:
        Console::line(QStringLiteral("⚠️ Dim mismatch on standalone summary for %1 — skipping").arg(name));
        break;
    case StoredPiece::Outcome::failed:
        Console::line(standaloneSummaryErrorLine(piece.error, name));
        break;
    }
}

} // namespace doveraz
