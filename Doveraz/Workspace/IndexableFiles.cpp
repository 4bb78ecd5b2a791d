#include "Doveraz/Workspace/IndexableFiles.h"

#include "Doveraz/Git/GitIgnoreMatcher.h"
#include "Doveraz/Index/SemanticVectorStore.h"

namespace doveraz {

QList<QUrl> indexableFiles(const FileItem &tree, const QList<GitIgnoreRule> &rules)
{
    const GitIgnoreMatcher ignore(rules);
    QList<QUrl> files;
    for (const FileItem &file : SemanticVectorStore::flattenFiles(tree)) {
        if (ignore.isIgnored(file.url.toLocalFile(), false))
            continue;
        if (SemanticVectorStore::isExcluded(file.url, tree.url))
            continue;
        files.append(file.url);
    }
    return files;
}

} // namespace doveraz
