#pragma once

#include <QString>

#include <type_traits>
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

// Whether path is a folder as the listing counts one: a link never is, so
// whoever shows a listed entry treats it as the listing did.
bool isRealFolder(const QString &path);

// The same listing as raw names (as the file system stores them, without a
// terminating zero), one call per entry: for a caller that keeps names its
// own way. False when the folder cannot be read.
using FolderEntryVisitor = void (*)(void *context, const char *name, qsizetype size, bool isFolder);
bool visitFolderEntries(const QString &path, FolderEntryVisitor visit, void *context);

template<typename Visit>
bool visitFolderEntries(const QString &path, Visit &&visit)
{
    using Callable = std::remove_reference_t<Visit>;
    return visitFolderEntries(
        path,
        [](void *context, const char *name, qsizetype size, bool isFolder) {
            (*static_cast<Callable *>(context))(name, size, isFolder);
        },
        &visit);
}

// Appends a raw name as text. Most names are ASCII, which decodes as Latin-1
// in a fraction of the general decoder's time.
void appendDecodedName(QString &text, const char *name, qsizetype size);

} // namespace doveraz
