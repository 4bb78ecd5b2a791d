#pragma once

#include "Doveraz/Generators/PendingFileRequest.h"

#include <QCollator>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace doveraz {

// One row of the file-creation sheet's project tree: a folder, a file, or a
// queued file that is not on disk yet. Identity is the URL, but a queued file
// may share it with a file on disk, so views address rows by position.
struct FileNode
{
    QUrl id;            // the entry's URL (folders end in "/"); a queued file's folder plus its name
    QString name;       // last path component of id: the row's text
    bool isDirectory = false;
    bool isPending = false;           // a queued file
    std::optional<QUuid> requestID;   // the queued request a pending node stands for
    std::optional<QList<FileNode>> children; // present exactly for folders, sorted

    // Same id, same pending flag and equal children (both absent, or pairwise
    // equal in order); the name, the kind and the request take no part.
    friend bool operator==(const FileNode &a, const FileNode &b);
    friend bool operator!=(const FileNode &a, const FileNode &b) { return !(a == b); }
};

// Feeds the id, the pending flag and the number of children, in this order.
size_t qHash(const FileNode &node, size_t seed = 0) noexcept;

// Names that never enter the tree: dot names, node_modules, build and
// DerivedData, compared exactly.
bool isLeftOutOfFileTree(const QString &name);

// The folder's sorted nodes with every subfolder nested, and each queued
// request whose folder is that folder placed among them. Never fails: a folder
// that cannot be listed is empty, an entry of unknown kind is a file. Links are
// leaves, so a link that leads back up cannot make the walk endless. The
// collator (numeric) decides the order of names; one is made per rebuild.
QList<FileNode> buildFileTree(const QUrl &folder, const QList<PendingFileRequest> &requests, const QCollator &collator);

// A numeric collator in the file browser's sense: runs of digits compare by
// value and letter case only breaks ties.
QCollator fileNameCollator();

// The folder the next queued file goes into when the row with this id is
// selected: the row itself when it is a folder on disk (a link is none, as
// in the tree), else its folder.
QUrl targetFolderForSelection(const QUrl &selectedID);

} // namespace doveraz
