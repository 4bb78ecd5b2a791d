// A file brought into an index that is already there: its old pieces
// removed, its new ones embedded and stored one after another.
#include "Doveraz/Index/SemanticIndexFileUpdate.h"

#include "Doveraz/Index/IndexFileSelection.h"
#include "Doveraz/Index/SemanticVectorStorePrivate.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"

#include <algorithm>

namespace doveraz {

using namespace vectorstore;

namespace {

// One piece of a file update: embedded, checked against the
// index's own length, stored under key with its file. A piece that is not
// stored spends no key.
struct StoredPiece
{
    // Starts as failed, so a path that sets only the error, like the two in storeEmbedded, already
    // reports the right outcome.
    enum class Outcome { stored, wrongLength, failed } outcome = Outcome::failed;
    std::size_t length = 0;    // of the vector the service sent
    std::exception_ptr error;  // when failed
};

// Turns one embedding attempt into an outcome without letting an exception out, so the caller can
// go on to its next piece. The error is looked at before the length: tryEmbed assigns no vector
// when it fails, and a length check first could report that as a wrong length.
StoredPiece storeEmbedded(const Embedded &embedded, SemanticIndex &index, const QUrl &file, qint64 key)
{
    StoredPiece piece;
    piece.length = embedded.vector.size();
    if (embedded.error) {
        piece.error = embedded.error;
        return piece;
    }
    // Checked before add, so a vector of another length does not reach the index: with 1536
    // dimensions in the index and 768 values sent, the outcome is wrongLength and length is 768.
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

// The client, index and file are held by reference across the network wait, so the caller must
// keep them alive until the task is done; addPieces does so by awaiting it at once.
QCoro::Task<StoredPiece> storePiece(const EmbeddingsClient &client, QString text, SemanticIndex &index,
    const QUrl &file, qint64 key)
{
    const Embedded embedded = co_await tryEmbed(client, index.embeddingModel(), std::move(text));
    co_return storeEmbedded(embedded, index, file, key);
}

} // namespace

// The parameters are taken by value because the coroutine outlives the call that starts it. The
// shared pointer held here keeps the index alive for removeFile and addPieces, which take plain
// references.
QCoro::Task<> SemanticIndexFileUpdate::run(EmbeddingsClient client, QUrl file, std::optional<QString> summary,
    std::shared_ptr<SemanticIndex> index, bool reindex)
{
    // Waiting here holds up no thread but the update's own.
    const SemanticIndexUpdateGate::Pass exclusive = co_await index->updateGate().enter();
    // Looked up only once the gate is held, so pieces stored by an update that ran just before are
    // seen and replaced rather than doubled.
    if (!reindex) {
        const SemanticIndex::FileMap fileMap = index->fileMap();
        reindex = std::find(fileMap.cbegin(), fileMap.cend(), file) != fileMap.cend();
    }
    if (reindex)
        removeFile(file, *index);
    // Awaited here rather than handed back, so the pass and the index are held until the last
    // piece is dealt with.
    co_await addPieces(client, file, summary, *index);
}

void SemanticIndexFileUpdate::removeFile(const QUrl &file, SemanticIndex &index)
{
    const QString name = fileName(file);
    // A copy of the map, so removing keys from the index does not disturb the loop over it.
    const SemanticIndex::FileMap fileMap = index.fileMap();
    int removed = 0;
    for (auto it = fileMap.cbegin(); it != fileMap.cend(); ++it) {
        if (it.value() != file)
            continue;
        // Each key has its own try, so one that cannot be removed does not keep the others from
        // going. With three pieces and one failure the closing line reports 2.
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

QCoro::Task<> SemanticIndexFileUpdate::addPieces(const EmbeddingsClient &client, QUrl file,
    std::optional<QString> summary, SemanticIndex &index)
{
    const QString name = fileName(file);
    const QList<SemanticVectorStore::Chunk> chunks = IndexFileSelection::chunk(IndexFileSelection::readText(file), file);
    const bool withSummary = hasSummary(summary);
    Console::line(QStringLiteral("📄 Adding %1 — %2 chunk(s)").arg(name, n(chunks.size()))
        + (withSummary ? QStringLiteral(" + 1 standalone summary") : QString()));

    try {
        // Keys start at 0, so the largest key plus one covers the keys in use, gaps included. With
        // largest key 9, four chunks and a summary this asks for 9 + 4 + 1 + 1 = 15, enough for
        // keys 0 to 14.
        index.reserve(capacityCount(SemanticVectorStore::maxKey(index.fileMap()).value_or(0) + chunks.size() + (withSummary ? 1 : 0) + 1));
    } catch (...) {
        // Unlike a piece that fails, a failed reservation ends the whole update.
        throw VectorStoreError::indexReservationFailed(std::current_exception());
    }

    // Keys count on from the largest in the map, taken afresh for every piece.
    auto nextKey = [&index] {
        // An empty map gives 0 and a largest key of 9 gives 10. After a piece of the wrong length
        // the map is unchanged, so the next piece is offered the same key.
        const std::optional<qint64> largest = SemanticVectorStore::maxKey(index.fileMap());
        return largest ? *largest + 1 : 0;
    };

    for (const SemanticVectorStore::Chunk &chunk : chunks) {
        QString text = pieceText(chunk, summary);
        // Taken after the previous piece has been awaited, so the map already counts it. Pieces
        // running side by side could be given the same key.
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
    // The summary is known to be present here, because the return above leaves when hasSummary
    // said no. Its vector is stored under the same file as the chunks, so a later removeFile takes
    // it out with them.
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
