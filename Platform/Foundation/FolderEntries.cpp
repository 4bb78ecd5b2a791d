/*
 * Lists one folder through the C directory calls and hands each entry to a callback as raw bytes,
 * with a flag for real folders. The visitor is the base: folderEntries() runs it and decodes the
 * names into QStrings. Both isRealFolder() forms look at a link itself and not at its target, so a
 * listed entry and a later look at its path agree.
 */
#include "Platform/Foundation/FolderEntries.h"

#include <QFile>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace doveraz {

namespace {

bool isRealFolder(int dirfd, const dirent &entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat info{};
    return fstatat(dirfd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool isRealFolder(const QString &path)
{
    struct stat info{};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool visitFolderEntries(const QString &path, FolderEntryVisitor visit, void *context)
{
    DIR *folder = opendir(QFile::encodeName(path).constData());
    if (!folder)
        return false;
    const int fd = dirfd(folder);
    while (const dirent *entry = readdir(folder)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // The name belongs to the directory stream and may be overwritten by the next readdir(),
        // so a visitor that keeps it has to copy it.
        visit(context, name, qsizetype(std::strlen(name)), isRealFolder(fd, *entry));
    }
    closedir(folder);
    return true;
}

void appendDecodedName(QString &text, const char *name, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80) {
            // Decodes the whole name, not the rest from i: nothing has been appended before this
            // point.
            text.append(QFile::decodeName(QByteArray(name, size)));
            return;
        }
    }
    text.append(QLatin1String(name, size));
}

std::vector<FolderEntry> folderEntries(const QString &path)
{
    std::vector<FolderEntry> entries;
    visitFolderEntries(path, [&](const char *name, qsizetype size, bool isFolder) {
        FolderEntry entry;
        appendDecodedName(entry.name, name, size);
        entry.isFolder = isFolder;
        entries.push_back(std::move(entry));
    });
    return entries;
}

} // namespace doveraz
