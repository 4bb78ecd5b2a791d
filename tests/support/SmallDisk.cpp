#include "support/SmallDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace doveraz::test {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

const QString fillerName = QStringLiteral(".filler");

// Writes a whole /proc/self file; false (errno set) when that fails.
bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    const int code = errno;
    ::close(fd);
    errno = code;
    return written;
}

} // namespace

std::optional<QString> enterOwnMountNamespace()
{
    // Without root, a user namespace of its own (where the kernel allows
    // one) lets the process mount, as its own root, what it sees alone.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return systemError("unshare(CLONE_NEWUSER | CLONE_NEWNS), needed without root");
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return systemError("mapping the user into its namespace");
    } else if (unshare(CLONE_NEWNS) != 0) {
        return systemError("unshare(CLONE_NEWNS)");
    }
    // Mounts made here must not spread back to the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("making the mounts private");
    return std::nullopt;
}

SmallDisk::SmallDisk(qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        m_problem = systemError("mounting a tmpfs");
    else
        m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

void SmallDisk::fill()
{
    const int fd = ::open(QFile::encodeName(filePath(fillerName)).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        throw std::runtime_error(systemError("creating the filler").toStdString());
    const QByteArray block(4096, 'f');
    // Whole blocks, then single bytes for what a block no longer fits.
    for (qsizetype size = block.size(); size > 0; size = size > 1 ? 1 : 0) {
        while (::write(fd, block.constData(), size_t(size)) == size) {
        }
    }
    const int code = errno;
    ::close(fd);
    if (code != ENOSPC)
        throw std::runtime_error(QStringLiteral("filling the disk ended with %1").arg(QString::fromLocal8Bit(std::strerror(code))).toStdString());
}

void SmallDisk::freeUp()
{
    QFile::remove(filePath(fillerName));
}

} // namespace doveraz::test
