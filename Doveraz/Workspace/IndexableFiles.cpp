/*
 * Flattens a file tree and keeps, in the order flattening gives, the URLs of files that pass two
 * tests: the ignore rules on the local path, then the index's exclusions relative to the root.
 */
#include "Doveraz/Workspace/IndexableFiles.h"

#include "Doveraz/Git/GitIgnoreMatcher.h"
#include "Doveraz/Index/IndexFileSelection.h"
#include "Doveraz/Index/SemanticVectorStore.h"

namespace doveraz {

QList<QUrl> indexableFiles(const FileItem &tree, const QList<GitIgnoreRule> &rules)
{
    const GitIgnoreMatcher ignore(rules);
    QList<QUrl> files;
    const QUrl root = tree.url();
    for (const FileItem &file : IndexFileSelection::flattenFiles(tree)) {
        if (ignore.isIgnored(file.localPath(), false))
            continue;
        QUrl url = file.url();
        if (IndexFileSelection::isExcluded(url, root))
            continue;
        files.append(std::move(url));
    }
    return files;
}

} // namespace doveraz
