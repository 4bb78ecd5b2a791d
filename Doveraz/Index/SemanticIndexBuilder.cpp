// The build engine: embedding requests kept in flight, replies decoded and
// vectors added on a small pool, everything settled in piece order.
#include "Doveraz/Index/SemanticIndexBuilder.h"

#include "Doveraz/Index/IndexFileSelection.h"
#include "Doveraz/Index/SemanticVectorStorePrivate.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Network/TransportError.h"

#include <QCoro/QCoroFuture>

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <limits>

namespace doveraz {

using namespace vectorstore;

namespace {

// As tryEmbed, for a build: the reply is decoded on the build's pool, beside
// the build's own thread, which reads the replies and keeps the pieces' order.
QCoro::Task<Embedded> tryEmbedDecodingOn(QThreadPool *pool, EmbeddingsClient client, QString model, QString text)
{
    Embedded result;
    try {
        QByteArray body = co_await client.fetch(std::move(text), SemanticVectorStore::requestedDimensions,
            std::move(model));
        QFuture<Embedded> decoded = QtConcurrent::run(pool, [body = std::move(body)] {
            Embedded decodedReply;
            try {
                decodedReply.vector = EmbeddingsClient::decodeReply(body);
            } catch (...) {
                decodedReply.error = std::current_exception();
            }
            return decodedReply;
        });
        result = co_await decoded;
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// Embedding requests a build keeps open at once. Replies are stored, keys
// handed out and console lines written in the order of the pieces all the
// same, so the index is the one a build of one request at a time makes.
// Once the service pushes back (429, 503), the rest of the build goes one
// request at a time.
constexpr std::size_t requestsInFlight = 8;

// The service asks for fewer requests: too many at once, or it is overloaded.
bool isPushBack(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VectorStoreError &failure) {
        return failure.kind() == VectorStoreError::Kind::embeddingAPIHTTPError
            && (failure.statusCode() == 429 || failure.statusCode() == 503);
    } catch (...) {
        return false;
    }
}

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
    PieceSource(const EmbeddingsClient &client, QThreadPool *decoders, const QString &model,
        const QList<FileItem> &files, const QHash<QUrl, QString> &summaries,
        QList<SemanticVectorStore::Chunk> firstChunks)
        : m_client(client), m_decoders(decoders), m_model(model), m_files(files), m_summaries(summaries),
          m_chunks(std::move(firstChunks))
    {
    }

    void fill(std::deque<BuildStep> &steps, std::size_t &inFlight, std::size_t limit)
    {
        while (inFlight < limit && m_file < m_files.size()) {
            const QUrl &url = m_files[m_file].url();
            if (!m_open) {
                if (m_file > 0)
                    m_chunks = IndexFileSelection::chunk(IndexFileSelection::readText(url), url);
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
                step.request.emplace(tryEmbedDecodingOn(m_decoders, m_client, m_model, pieceText(chunk, m_summary)));
                steps.push_back(std::move(step));
                ++inFlight;
            } else if (!m_summaryStarted && hasSummary(m_summary)) {
                m_summaryStarted = true;
                BuildStep step;
                step.kind = BuildStep::Kind::summary;
                step.file = int(m_file);
                step.request.emplace(tryEmbedDecodingOn(m_decoders, m_client, m_model,
                    standaloneSummaryText(fileName(url), *m_summary)));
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
    QThreadPool *m_decoders;
    const QString &m_model;
    const QList<FileItem> &m_files;
    const QHash<QUrl, QString> &m_summaries;
    QList<SemanticVectorStore::Chunk> m_chunks;
    std::optional<QString> m_summary;
    qsizetype m_file = 0;
    qsizetype m_next = 0;
    bool m_open = false;
    bool m_summaryStarted = false;
};

// A build's pieces, settled in piece order. Vectors are added on the
// build's pool, several at once, each under the key it gets if every piece
// before it is stored; map entries, console lines, progress calls and the
// count of skipped pieces follow the pieces' order, so index, map and console
// come out as a build of one piece after another makes them. When an add
// fails (the index adds nothing only when memory runs out), the pieces
// started after it hold keys one too high: each moves down to its key as it
// is settled.
class OrderedCommits
{
public:
    struct Outcome
    {
        BuildStep::Kind kind = BuildStep::Kind::fileStart;
        int file = 0;
        int chunkIndex = 0;
        int chunkCount = 0;
        std::size_t length = 0;   // of the vector the service sent
        std::exception_ptr error; // of the request
        qint64 key = -1;          // the key its add was started under
        std::shared_ptr<const std::vector<float>> vector;
        std::optional<QFuture<std::exception_ptr>> add;
    };

    OrderedCommits(USearchIndex &vectors, QThreadPool &pool, const QList<FileItem> &files,
        SemanticVectorStore::FileMap &fileMap, std::size_t dimensions,
        const SemanticVectorStore::ProgressCallback &progress)
        : m_vectors(vectors), m_pool(pool), m_files(files), m_fileMap(fileMap), m_dimensions(dimensions),
          m_progress(progress), m_maxAddsUnderWay(2 * std::size_t(std::max(1, pool.maxThreadCount())))
    {
    }

    // The key the next add starts under.
    qint64 nextKey() const { return m_startedKey; }
    qint64 committedKey() const { return m_committedKey; }
    qint64 skipped() const { return m_skipped; }
    std::exception_ptr unreachable() const { return m_unreachable; }
    QUrl unreachableFile() const { return m_unreachableFile; }

    // A file's start, or a piece that is not stored.
    void push(Outcome outcome) { m_pending.push_back(std::move(outcome)); }

    // A piece whose vector is added, starting now under the next key.
    void pushAdd(Outcome outcome, std::vector<float> vector)
    {
        outcome.key = m_startedKey++;
        outcome.vector = std::make_shared<const std::vector<float>>(std::move(vector));
        outcome.add = QtConcurrent::run(&m_pool,
            [vectors = &m_vectors, key = outcome.key, vector = outcome.vector]() -> std::exception_ptr {
                try {
                    vectors->add(std::uint64_t(key), *vector);
                } catch (...) {
                    return std::current_exception();
                }
                return {};
            });
        ++m_addsUnderWay;
        m_pending.push_back(std::move(outcome));
    }

    // Settles the pieces whose adds have ended, in order; with all, every
    // piece, waiting for the adds under way.
    QCoro::Task<> commit(bool all)
    {
        while (!m_pending.empty()) {
            if (m_pending.front().add && !m_pending.front().add->isFinished() && !all
                && m_addsUnderWay <= m_maxAddsUnderWay)
                break;
            Outcome outcome = std::move(m_pending.front());
            m_pending.pop_front();
            std::exception_ptr addError;
            if (outcome.add) {
                QFuture<std::exception_ptr> add = *outcome.add;
                addError = co_await add;
                --m_addsUnderWay;
            }
            settle(outcome, addError);
        }
        if (m_addsUnderWay == 0)
            m_startedKey = m_committedKey;
    }

private:
    void settle(const Outcome &outcome, std::exception_ptr addError)
    {
        const QUrl &url = m_files[outcome.file].url();
        const QString name = fileName(url);
        if (outcome.kind == BuildStep::Kind::fileStart) {
            if (m_progress)
                m_progress(outcome.file, int(m_files.size()), name);
            Console::line(QStringLiteral("📄 [%1/%2] %3 — %4 chunk(s)")
                              .arg(n(outcome.file + 1), n(m_files.size()), name, n(outcome.chunkCount)));
            return;
        }

        std::exception_ptr error = outcome.error;
        const bool wrongLength = !error && !outcome.vector;
        if (outcome.vector) {
            error = addError;
            if (!error && outcome.key != m_committedKey) {
                // Started above its key, after a piece whose add failed.
                try {
                    m_vectors.remove(std::uint64_t(outcome.key));
                    m_vectors.add(std::uint64_t(m_committedKey), *outcome.vector);
                } catch (...) {
                    error = std::current_exception();
                }
            }
        }
        const bool stored = outcome.vector && !error;
        if (stored) {
            m_fileMap.insert(m_committedKey++, url);
        } else {
            ++m_skipped;
            if (error && !m_unreachable && TransportError::isTransportFailure(error)) {
                m_unreachable = error;
                m_unreachableFile = url;
            }
        }

        if (outcome.kind == BuildStep::Kind::chunk) {
            if (wrongLength) {
                Console::line(QStringLiteral("⚠️ Dim mismatch for %1 chunk %2: expected %3, got %4 — skipping")
                                  .arg(name, n(outcome.chunkIndex), n(m_dimensions), n(outcome.length)));
            } else if (!stored) {
                Console::line(errorLine(error,
                    QStringLiteral("⚠️ VectorStoreError on %1 chunk %2: ").arg(name, n(outcome.chunkIndex)),
                    QStringLiteral("⚠️ Skipped chunk %1 of %2: ").arg(n(outcome.chunkIndex), name)));
            }
            return;
        }
        if (stored) {
            Console::line(QStringLiteral("  ↳ Added standalone summary vector for ") + name);
        } else if (wrongLength) {
            Console::line(QStringLiteral("⚠️ Dim mismatch for standalone summary of %1: expected %2, got %3 — skipping")
                              .arg(name, n(m_dimensions), n(outcome.length)));
        } else {
            Console::line(standaloneSummaryErrorLine(error, name));
        }
    }

    USearchIndex &m_vectors;
    QThreadPool &m_pool;
    const QList<FileItem> &m_files;
    SemanticVectorStore::FileMap &m_fileMap;
    const std::size_t m_dimensions;
    const SemanticVectorStore::ProgressCallback &m_progress;
    const std::size_t m_maxAddsUnderWay;
    std::deque<Outcome> m_pending;
    std::size_t m_addsUnderWay = 0;
    qint64 m_committedKey = 1; // key 0 is the probe's
    qint64 m_startedKey = 1;
    qint64 m_skipped = 0;
    std::exception_ptr m_unreachable;
    QUrl m_unreachableFile;
};

} // namespace

QCoro::Task<std::shared_ptr<SemanticIndex>> SemanticIndexBuilder::build(EmbeddingsClient client, FileItem root,
    int neighborCount, QString model, QList<GitIgnoreRule> rules, QHash<QUrl, QString> summaries,
    SemanticVectorStore::ProgressCallback progress)
{
    // A first pass counts the pieces (for the one reservation before the
    // first add) and keeps only the first file's; the files are read again
    // when their pieces are due.
    const QList<FileItem> files = selectFiles(root, rules);
    QList<SemanticVectorStore::Chunk> firstChunks;
    int chunkTotal = 0;
    int summaryCount = 0;
    for (const FileItem &file : files) {
        const QUrl url = file.url();
        QList<SemanticVectorStore::Chunk> chunks = IndexFileSelection::chunk(IndexFileSelection::readText(url), url);
        chunkTotal += int(chunks.size());
        if (hasSummary(summaryFor(summaries, url)))
            ++summaryCount;
        if (firstChunks.isEmpty())
            firstChunks = std::move(chunks);
    }
    reportChunkTotals(chunkTotal, summaryCount);
    const QUrl firstUrl = files.front().url();
    const SemanticVectorStore::Chunk &probe = firstChunks.front();

    // Files may hold secrets: the console gets the probe's size, never its text.
    Console::line(QStringLiteral("Probe text: %1 characters").arg(n(probe.text.size())));
    QString probeText = probe.text;
    Embedded probed = co_await tryEmbed(client, model, std::move(probeText));
    if (probed.error)
        throw VectorStoreError::dimensionProbeFailure(probed.error);

    const std::size_t length = probed.vector.size();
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
    vectors->add(0, probed.vector);
    probed = {};
    SemanticIndex::FileMap fileMap{{0, firstUrl}};

    // Replies are decoded and vectors added on a pool of their own: a piece
    // costs milliseconds of both, and on one thread they held the build
    // below the pace of its requests in flight.
    QThreadPool pool;
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    OrderedCommits commits(*vectors, pool, files, fileMap, length, progress);

    // A piece the service could not even be reached for: the pieces after it
    // fail alike, and an index built without them would be cached and
    // restored as if whole. The build goes to its end (the requests under way
    // are awaited) and then fails with this piece's reason.
    PieceSource source(client, &pool, model, files, summaries, std::move(firstChunks));
    std::deque<BuildStep> steps;
    std::size_t inFlight = 0;
    std::size_t limit = requestsInFlight;
    source.fill(steps, inFlight, limit);
    while (!steps.empty()) {
        BuildStep step = std::move(steps.front());
        steps.pop_front();
        OrderedCommits::Outcome outcome;
        outcome.kind = step.kind;
        outcome.file = step.file;
        outcome.chunkIndex = step.chunkIndex;
        outcome.chunkCount = step.chunkCount;
        if (step.kind == BuildStep::Kind::fileStart) {
            commits.push(std::move(outcome));
            source.fill(steps, inFlight, limit);
            co_await commits.commit(false);
            continue;
        }

        Embedded embedded = co_await std::move(*step.request);
        step.request.reset();
        --inFlight;
        if (embedded.error && limit > 1 && isPushBack(embedded.error)) {
            limit = 1;
            Console::line(QStringLiteral("⚠️ The embeddings service asks for fewer requests: the rest of the build "
                                         "sends one at a time"));
        }
        source.fill(steps, inFlight, limit);

        outcome.length = embedded.vector.size();
        outcome.error = embedded.error;
        if (!embedded.error && embedded.vector.size() == length) {
            // A file that grew since it was counted still finds room.
            if (commits.nextKey() >= qint64(reserved)) {
                try {
                    reserved = capacityCount(qint64(reserved) + qint64(requestsInFlight) + 1024);
                    vectors->reserve(reserved);
                } catch (...) {
                    // The add fails and says why.
                }
            }
            commits.pushAdd(std::move(outcome), std::move(embedded.vector));
        } else {
            commits.push(std::move(outcome));
        }
        co_await commits.commit(false);
    }
    co_await commits.commit(true);

    auto index = SemanticIndex::make(std::move(vectors), std::move(fileMap), model);
    index->setNeighborCount(neighborCount);
    // Pieces left out are said, so a search that misses files is explained.
    index->setSkippedPieces(commits.skipped());
    if (commits.unreachable())
        throw VectorStoreError::embeddingAPIFailure(commits.unreachableFile(), commits.unreachable());
    Console::line(QStringLiteral("✅ Index built — %1 vectors across %2 files")
                      .arg(n(commits.committedKey()), n(distinctFiles(index->fileMap())))
                  + (commits.skipped() ? QStringLiteral(", %1 piece(s) skipped").arg(n(commits.skipped())) : QString()));
    co_return index;
}

} // namespace doveraz
