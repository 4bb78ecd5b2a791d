#pragma once

#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/FileItem.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace doveraz {

// A whole project's index, built on the calling thread (SemanticVectorStore::
// buildIndex gives it a worker thread of its own). Eight embedding requests
// are kept open at once, one at a time once the service pushes back (429,
// 503); replies are decoded and vectors added on a small pool; keys, map
// entries, console lines and progress calls follow the pieces' order, so the
// index is the one a build of one request at a time makes.
class SemanticIndexBuilder
{
public:
    SemanticIndexBuilder() = delete;

    static QCoro::Task<std::shared_ptr<SemanticIndex>> build(EmbeddingsClient client, FileItem root,
        int neighborCount, QString model, QList<GitIgnoreRule> rules, QHash<QUrl, QString> summaries,
        SemanticVectorStore::ProgressCallback progress);
};

} // namespace doveraz
