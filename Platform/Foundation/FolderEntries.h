#pragma once

#include <QString>

#include <vector>

namespace doveraz {

struct FolderEntry
{
    QString name;
    bool isFolder = false; // a real folder; a link is never one, whatever it points at
};

// The folder's direct entries in listing order, "." and ".." left out; empty
// when the folder cannot be read. Links count as files: following them would
// let a loop recurse forever and would reach outside the folder. The entry
// type comes with the listing; only a file system that does not give it
// costs a look at the entry itself.
std::vector<FolderEntry> folderEntries(const QString &path);

} // namespace doveraz
