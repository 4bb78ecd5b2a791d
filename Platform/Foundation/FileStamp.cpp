/*
 * Reduces bytes, or what a regular file holds, to a size and hash that compare by value.
 */
#include "Platform/Foundation/FileStamp.h"

#include "Platform/Foundation/TextFile.h"

#include <QFile>

#include <xxhash.h>

#include <sys/stat.h>

namespace doveraz {

FileStamp FileStamp::of(const QByteArray &bytes)
{
    FileStamp stamp;
    // Set for zero bytes too, so an empty file differs from a missing one.
    stamp.m_holdsBytes = true;
    stamp.m_size = bytes.size();
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.constData(), size_t(bytes.size())));
    stamp.m_hash = QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest);
    return stamp;
}

FileStamp FileStamp::ofFile(const QString &path)
{
    struct stat info{};
    // Checked before reading, since opening a FIFO could block.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileStamp();
    return of(readFileContents(path));
}

} // namespace doveraz
