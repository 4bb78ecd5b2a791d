#include "Platform/Foundation/AtomicWrite.h"

#include "Platform/Foundation/FileSystemError.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace doveraz {

namespace {

FileSystemError writeError(const QString &filePath, int code)
{
    if (code == ENOSPC || code == EDQUOT)
        return FileSystemError::diskFull(filePath);
    return FileSystemError::cannotWrite(filePath, QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

void writeFileAtomically(const QString &filePath, const QByteArray &bytes)
{
    writeFileAtomically(filePath, bytes, {});
}

void writeFileAtomically(const QString &filePath, const QByteArray &bytes,
                         const std::function<void()> &beforeReplacing)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError::cannotWrite(filePath, file.errorString());
    // Straight to the temporary file, past QSaveFile's buffer: a text that
    // fits the buffer fails only at the flush inside commit(), which then
    // still renames the empty file over the original and reports success.
    const int fd = file.handle();
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int code = written < 0 ? errno : ENOSPC;
            file.cancelWriting();
            throw writeError(filePath, code);
        }
        data += written;
        left -= written;
    }
    // Some file systems find out only here that there is no room (quotas,
    // network folders); one that cannot sync at all says EINVAL.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int code = errno;
        file.cancelWriting();
        throw writeError(filePath, code);
    }
    if (beforeReplacing) {
        try {
            beforeReplacing();
        } catch (...) {
            file.cancelWriting();
            throw;
        }
    }
    if (!file.commit())
        throw FileSystemError::cannotWrite(filePath, file.errorString());
}

} // namespace doveraz
