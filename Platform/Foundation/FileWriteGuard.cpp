#include "Platform/Foundation/FileWriteGuard.h"

#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/TextFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace doveraz {

namespace {

// Held from the check of a file to its replacement, for every guarded write.
std::mutex &writeLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const QString &)> &beforeCheck()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

// Whether the file still holds what expected stamps, or nothing that could be lost.
bool stillHolds(const QString &path, const FileStamp &expected)
{
    if (const auto &hook = beforeCheck())
        hook(path);
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    if (!expected.holdsBytes() || info.st_size != expected.size())
        return false;
    try {
        return FileStamp::ofFile(path) == expected;
    } catch (const FileSystemError &) {
        // What cannot be read cannot be shown to be unchanged.
        return false;
    }
}

} // namespace

FileWriteGuard &FileWriteGuard::shared()
{
    static FileWriteGuard *const guard = [] {
        qRegisterMetaType<WrittenFile>();
        auto *made = new FileWriteGuard;
        // Lives on the window's thread, whichever thread wrote first.
        if (QCoreApplication::instance())
            made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *guard;
}

FileStamp FileWriteGuard::write(const QString &path, const QByteArray &bytes, const std::optional<FileStamp> &expected,
                                quintptr writer)
{
    const QString cleaned = QDir::cleanPath(path);
    std::unique_lock lock(writeLock(), std::defer_lock);
    // The slow part (writing and syncing the new bytes) runs outside the lock.
    writeFileAtomically(cleaned, bytes, [&] {
        lock.lock();
        if (expected && !stillHolds(cleaned, *expected))
            throw FileSystemError::changedOnDisk(cleaned);
    });
    const FileStamp stamp = FileStamp::of(bytes);
    // Still under the lock: the announcements of one file come in the order of its writes.
    emit shared().written(WrittenFile{cleaned, bytes, stamp, writer});
    return stamp;
}

void FileWriteGuard::remove(const QString &path, const FileStamp &expected)
{
    const QString cleaned = QDir::cleanPath(path);
    const std::lock_guard lock(writeLock());
    if (!stillHolds(cleaned, expected))
        throw FileSystemError::changedOnDisk(cleaned);
    if (::unlink(QFile::encodeName(cleaned).constData()) != 0 && errno != ENOENT)
        throw FileSystemError::cannotWrite(cleaned, QString::fromLocal8Bit(std::strerror(errno)));
}

void FileWriteGuard::setBeforeCheckForTesting(std::function<void(const QString &path)> hook)
{
    const std::lock_guard lock(writeLock());
    beforeCheck() = std::move(hook);
}

} // namespace doveraz
