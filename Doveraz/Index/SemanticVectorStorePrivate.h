#pragma once

// Internal to the semantic vector store's source files.

#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticVectorStore.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace doveraz::vectorstore {

constexpr std::uint32_t connectivity = 32;

// Numbers go into console lines through one multi-argument arg(), so a "%1"
// inside a file name is never taken for a placeholder.
template<typename Number>
inline QString n(Number value)
{
    return QString::number(value);
}

inline QString fileName(const QUrl &file)
{
    return file.fileName();
}

inline bool hasSummary(const std::optional<QString> &summary)
{
    return summary && !summary->isEmpty();
}

inline int distinctFiles(const SemanticVectorStore::FileMap &fileMap)
{
    // Sized once: growing the set step by step took four times as long at
    // 100,000 entries, a quarter of a restore.
    QSet<QUrl> files;
    files.reserve(fileMap.size());
    for (const QUrl &url : fileMap)
        files.insert(url);
    return int(files.size());
}

// The files of the project that go into its index, with the console lines of
// the selection; throws VectorStoreError::noFiles when none is left.
QList<FileItem> selectFiles(const FileItem &root, const QList<GitIgnoreRule> &rules);
std::optional<QString> summaryFor(const QHash<QUrl, QString> &summaries, const QUrl &file);
// The console line with the number of pieces a build will embed.
void reportChunkTotals(int chunkTotal, int summaryCount);

// What builds and file updates share (SemanticVectorStore.cpp).

// The text embedded for a piece: the file's summary, when it has one, leads.
QString pieceText(const SemanticVectorStore::Chunk &chunk, const std::optional<QString> &summary);
// The text embedded for a file's summary on its own.
QString standaloneSummaryText(const QString &name, const QString &summary);
// A vector count as the index takes it, clamped to its range.
std::uint32_t capacityCount(qint64 count);

// The result of one embedding attempt: the vector, or the error to report.
struct Embedded
{
    std::vector<float> vector;
    std::exception_ptr error;
};
QCoro::Task<Embedded> tryEmbed(EmbeddingsClient client, QString model, QString text);

// The error line of a piece: one lead for the index's own error type, another
// for the rest, then the error's description.
QString errorLine(const std::exception_ptr &error, const QString &vectorStoreLead, const QString &otherLead);
// The same words in a build and in a file update.
QString standaloneSummaryErrorLine(const std::exception_ptr &error, const QString &name);

} // namespace doveraz::vectorstore
