#include "Doveraz/Workspace/IndexableFiles.h"

#include "Doveraz/Index/SemanticVectorStore.h"

namespace doveraz {

QList<QUrl> indexableFiles(const FileItem &tree, const QList<GitIgnoreRule> &rules)
{
    QList<QUrl> files;
    for (const FileItem &file : SemanticVectorStore::flattenFiles(tree)) {
        if (!rules.isEmpty() && GitIgnoreRule::isIgnored(file.url.toLocalFile(), false, rules))
            continue;
        if (SemanticVectorStore::isExcluded(file.url, tree.url))
            continue;
        files.append(file.url);
    }
    return files;
}

} // namespace doveraz
