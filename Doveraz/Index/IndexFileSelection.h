#pragma once

#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/FileItem.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace doveraz {

// Which files of a project go into its semantic index, and the pieces their
// text is cut into.
namespace IndexFileSelection {

// Every file below item (or item itself when it is a file), depth first.
QList<FileItem> flattenFiles(const FileItem &item);
const QSet<QString> &excludedExtensions();
const QStringList &excludedPathFragments();
// Whether the file is left out by extension, name or path fragment. The
// fragments are matched against the path below the project root (with a
// leading "/"), so the folders above the project play no part.
bool isExcluded(const QUrl &file, const QUrl &projectRoot);
// Whether the file, links followed, lies inside the project folder; one
// that does not gets a console line: its text is never sent.
bool isInsideProject(const QUrl &file, const QUrl &projectRoot);
// The file's labelled pieces; never empty.
QList<SemanticVectorStore::Chunk> chunk(const QString &text, const QUrl &file);
// The file's whole text, its encoding detected; empty when it cannot be read.
QString readText(const QUrl &file);
// Throws VectorStoreError::noFiles when nothing is left to index.
SemanticVectorStore::PreparedFiles prepareFileChunks(const FileItem &root, const QList<GitIgnoreRule> &rules,
    const QHash<QUrl, QString> &summaries);

} // namespace IndexFileSelection

} // namespace doveraz
