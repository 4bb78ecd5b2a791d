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

// Most names are ASCII, which decodes as Latin-1 in a fraction of the
// general decoder's time.
QString decodedName(const char *name)
{
    const qsizetype size = qsizetype(std::strlen(name));
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return QFile::decodeName(QByteArray(name, size));
    }
    return QString::fromLatin1(name, size);
}

} // namespace

std::vector<FolderEntry> folderEntries(const QString &path)
{
    std::vector<FolderEntry> entries;
    DIR *folder = opendir(QFile::encodeName(path).constData());
    if (!folder)
        return entries;
    const int fd = dirfd(folder);
    while (const dirent *entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.push_back({decodedName(entry->d_name), isRealFolder(fd, *entry)});
    }
    closedir(folder);
    return entries;
}

} // namespace doveraz
