#pragma once

#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Model/FileItem.h"

#include <QList>
#include <QUrl>

namespace doveraz {

// The files of the tree that the semantic index takes: neither ignored by the
// rules nor left out by the index's own exclusions. Only these are recorded
// and summarised, so ignored build output, dependency folders and secrets
// never reach a model. Synchronous: keep it off the GUI thread.
QList<QUrl> indexableFiles(const FileItem &tree, const QList<GitIgnoreRule> &rules);

} // namespace doveraz
