#include "Platform/Foundation/TextFile.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringConverter>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace doveraz {

namespace {

// Bytes per code unit of the encodings a mark can name.
qsizetype unitSize(QStringConverter::Encoding encoding)
{
    switch (encoding) {
    case QStringConverter::Utf16:
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
        return 2;
    case QStringConverter::Utf32:
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE:
        return 4;
    default:
        return 1;
    }
}

} // namespace

QString decodeText(const QByteArray &bytes, const QString &path)
{
    const auto encoding = QStringConverter::encodingForData(bytes);
    // The decoder drops a last half code unit without a word.
    if (encoding && bytes.size() % unitSize(*encoding) != 0)
        throw FileSystemError::notText(path);
    // Stateless: a sequence cut off at the end is an error, not state kept
    // for bytes that never come.
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8), QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw FileSystemError::notText(path);
    // An empty file decodes to a null string; callers compare with "".
    return text.isNull() ? QLatin1String("") : text;
}

QByteArray readFileContents(const QString &path)
{
    const auto failed = [&path](int error) {
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        // A file that is not there is the caller's to mention, or not.
        if (error != ENOENT && error != ENOTDIR)
            Console::line(QStringLiteral("\u26A0\uFE0F Skipped %1: %2").arg(path, reason));
        return FileSystemError::cannotRead(path, reason);
    };
    // Non-blocking: opening a FIFO must not wait for a writer. It changes
    // nothing for the regular files read below.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw failed(errno);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        throw failed(errno);
    // A device, a FIFO or a socket has no end to read to; a folder (reached
    // through a link) is no text.
    if (!S_ISREG(info.st_mode)) {
        Console::line(QStringLiteral("\u26A0\uFE0F Skipped %1: not a regular file").arg(path));
        struct stat entry{};
        const bool link = ::lstat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
        const QString reason = !S_ISDIR(info.st_mode) ? QStringLiteral("It is not a regular file.")
                               : link                 ? QStringLiteral("It is a link to a folder.")
                                                      : QStringLiteral("It is a folder.");
        throw FileSystemError::cannotRead(path, reason);
    }
    const auto tooLarge = [&path](qint64 size) {
        Console::line(QStringLiteral("\u26A0\uFE0F Skipped %1: %2 bytes, more than the %3 bytes a file may have")
                          .arg(path, QString::number(size), QString::number(maxFileReadBytes)));
        return FileSystemError::cannotRead(path, QStringLiteral("It is larger than %1 MB.").arg(maxFileReadBytes >> 20));
    };
    if (info.st_size > maxFileReadBytes)
        throw tooLarge(info.st_size);
    // To the end, not to the size stat gave: the file may grow meanwhile, but
    // never past the limit.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype length = 0;
    for (;;) {
        if (length == bytes.size()) {
            if (length > maxFileReadBytes)
                throw tooLarge(length);
            bytes.resize(std::min<qsizetype>(length * 2, maxFileReadBytes + 1));
        }
        const ssize_t read = ::read(fd, bytes.data() + length, size_t(bytes.size() - length));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw failed(errno);
        if (read == 0)
            break;
        length += read;
    }
    bytes.truncate(length);
    return bytes;
}

QString readTextFile(const QString &path)
{
    return decodeText(readFileContents(path), path);
}

} // namespace doveraz
