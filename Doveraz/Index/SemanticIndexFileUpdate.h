#pragma once

#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticIndex.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace doveraz {

// One file brought into an index that is in use, on the calling thread
// (SemanticVectorStore::addFile and reindexFile give it a worker thread of its
// own). The update holds the index's update gate for its whole run, so two
// never interleave; a reindex (or an add of a file already there) removes the
// file's old pieces first; the new pieces are embedded one after another and
// take keys counting on from the largest in the map.
class SemanticIndexFileUpdate
{
public:
    SemanticIndexFileUpdate() = delete;

    static QCoro::Task<> run(EmbeddingsClient client, QUrl file, std::optional<QString> summary,
        std::shared_ptr<SemanticIndex> index, bool reindex);

private:
    static QCoro::Task<> addPieces(const EmbeddingsClient &client, QUrl file, std::optional<QString> summary,
        SemanticIndex &index);
    static void removeFile(const QUrl &file, SemanticIndex &index);
};

} // namespace doveraz
