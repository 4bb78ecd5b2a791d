// The store's entry points (each build and file update goes to a worker
// thread of its own), the search, and what builds and file updates share:
// the texts of a piece and of its error lines, and one embedding attempt.
#include "Doveraz/Index/SemanticVectorStore.h"

#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticIndexBuilder.h"
#include "Doveraz/Index/SemanticIndexFileUpdate.h"
#include "Doveraz/Index/SemanticVectorStorePrivate.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/WorkerThread.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace doveraz {

namespace vectorstore {

// With a summary "S" and a chunk "T" the text is "File Summary: S", a blank line, then "T".
// Without a summary the chunk goes out unchanged.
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

namespace {

// An exception pointer does not show its type, so the error is thrown again and caught here. It
// must not be null, which rethrow_exception does not allow.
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

} // namespace

// Clamps rather than wraps: -1 becomes 0, and 5000000000 becomes 4294967295 instead of a small
// remainder.
std::uint32_t capacityCount(qint64 count)
{
    return std::uint32_t(std::clamp<qint64>(count, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The client is a copy: a request may outlive the operation that started it.
QCoro::Task<Embedded> tryEmbed(EmbeddingsClient client, QString model, QString text)
{
    Embedded result;
    // The await is inside the try, so a request that fails during the wait is caught as well. The
    // caller gets either a vector or an error, and must check the error first.
    try {
        result.vector = co_await client.embed(std::move(text), SemanticVectorStore::requestedDimensions,
            std::move(model));
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// Only the lead depends on the kind of error; the description follows it directly, so a lead has
// to bring its own colon and space.
QString errorLine(const std::exception_ptr &error, const QString &vectorStoreLead, const QString &otherLead)
{
    return (isVectorStoreError(error) ? vectorStoreLead : otherLead) + describe(error);
}

QString standaloneSummaryErrorLine(const std::exception_ptr &error, const QString &name)
{
    return errorLine(error, QStringLiteral("⚠️ VectorStoreError on standalone summary for ") + name + QStringLiteral(": "),
        QStringLiteral("⚠️ Skipped standalone summary for ") + name + QStringLiteral(": "));
}

} // namespace vectorstore

using namespace vectorstore;

namespace {

QCoro::Task<> startFileUpdate(QUrl file, std::optional<QString> summary, std::shared_ptr<SemanticIndex> index,
    bool reindex)
{
    // The client is made before any worker thread is asked for, so if this throws the caller gets
    // the error and no update begins.
    EmbeddingsClient client = co_await EmbeddingsClient::fromSettings();
    // The closure owns everything the update needs, the shared index included. It is no coroutine
    // itself: it passes copies to run, whose parameters are by value, so the running update does
    // not lean on the captures.
    std::function<QCoro::Task<>()> body = [client = std::move(client), file = std::move(file),
                                              summary = std::move(summary), index = std::move(index), reindex]() {
        return SemanticIndexFileUpdate::run(client, file, summary, index, reindex);
    };
    co_await runOnWorkerThread(std::move(body));
}

} // namespace

// ---- embeddings -------------------------------------------------------------------

QCoro::Task<std::vector<float>> SemanticVectorStore::embed(QString text, std::optional<int> dimensions, QString model)
{
    // Kept as a local so that it lives until the request has been answered.
    const EmbeddingsClient client = co_await EmbeddingsClient::fromSettings();
    co_return co_await client.embed(std::move(text), dimensions, std::move(model));
}

// ---- the index ----------------------------------------------------------------------

QCoro::Task<std::shared_ptr<SemanticIndex>> SemanticVectorStore::buildIndex(FileItem root, int neighborCount,
    std::optional<QString> model, QList<GitIgnoreRule> rules, QHash<QUrl, QString> summaries,
    ProgressCallback progress)
{
    EmbeddingsClient client = co_await EmbeddingsClient::fromSettings();
    // GCC 12 destroys temporaries inside a co_await expression twice: the body is a local.
    std::function<QCoro::Task<std::shared_ptr<SemanticIndex>>()> body =
        [client = std::move(client), root = std::move(root), neighborCount,
            model = model.value_or(SemanticIndex::defaultEmbeddingModel), rules = std::move(rules),
            summaries = std::move(summaries), progress = std::move(progress)]() {
            // build takes its parameters by value, so the build works on its own copies of the
            // captures.
            return SemanticIndexBuilder::build(client, root, neighborCount, model, rules, summaries, progress);
        };
    co_return co_await runOnWorkerThread(std::move(body));
}

// The shared pointer keeps the index alive while the query is being embedded, even if the caller
// lets go of it meanwhile.
QCoro::Task<QList<SemanticVectorStore::SearchHit>> SemanticVectorStore::search(std::shared_ptr<SemanticIndex> index,
    QString query, int k, bool useDefault)
{
    const EmbeddingsClient client = co_await EmbeddingsClient::fromSettings();
    // Embedded with the index's own model, because distances between vectors of different models
    // mean nothing.
    const std::vector<float> vector =
        co_await client.embed(std::move(query), requestedDimensions, index->embeddingModel());
    // Refused before the search, as vectors of different lengths cannot be compared. The length is
    // capped at INT_MAX before it becomes an int for the error.
    if (vector.size() != index->dimensions())
        throw VectorStoreError::embeddingSizeMismatch(int(index->dimensions()),
            int(std::min<std::size_t>(vector.size(), INT_MAX)), QUrl());
    // With useDefault set, k is ignored. A negative count becomes 0, since the cast to an unsigned
    // size below would turn -1 into a huge number.
    const int count = std::max(0, useDefault ? index->neighborCount() : k);
    QList<SearchHit> hits;
    for (const auto &[url, distance] : index->nearest(vector, std::size_t(count)))
        hits.append({url, distance});
    co_return hits;
}

QCoro::Task<> SemanticVectorStore::addFile(QUrl file, std::optional<QString> summary,
    std::shared_ptr<SemanticIndex> index)
{
    // False does not rule out a reindex: run still replaces the old pieces when it finds the file
    // in the map.
    return startFileUpdate(std::move(file), std::move(summary), std::move(index), false);
}

QCoro::Task<> SemanticVectorStore::reindexFile(QUrl file, std::optional<QString> summary,
    std::shared_ptr<SemanticIndex> index)
{
    // True spares run the lookup; removeFile is called even when the file has no pieces yet.
    return startFileUpdate(std::move(file), std::move(summary), std::move(index), true);
}

// Empty and a largest key of 0 must stay distinct: the next key is 0 in the first case and 1 in
// the second.
std::optional<qint64> SemanticVectorStore::maxKey(const FileMap &fileMap)
{
    if (fileMap.isEmpty())
        return std::nullopt;
    // The map is sorted by key, so the last key is the largest and no scan is needed.
    return fileMap.lastKey();
}

} // namespace doveraz
