#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace doveraz {

// What a file held when this process last read or wrote it: its size and a
// 128-bit hash of its bytes, or that no file holding bytes was there. A writer
// keeps the stamp of what it read or wrote and, at its next write, compares it
// with what the file holds then (FileWriteGuard), so that a change made
// meanwhile by another window or program is never written over.
//
// The modification time is no part of it: equal bytes under a newer time (a
// touch, the same text written again) lose nothing when written over, and a
// coarse clock gives two writes in one tick the same time, so only the bytes
// tell.
class FileStamp
{
public:
    // No file holding bytes: nothing there, or a FIFO, socket, device or folder.
    FileStamp() = default;
    static FileStamp of(const QByteArray &bytes);
    // What the path holds now, links followed. Throws FileSystemError when a
    // regular file is there that cannot be read whole (see readFileContents).
    // Synchronous: keep it off the GUI thread.
    static FileStamp ofFile(const QString &path);

    bool holdsBytes() const { return m_holdsBytes; }
    qint64 size() const { return m_size; }

    friend bool operator==(const FileStamp &, const FileStamp &) = default;

private:
    bool m_holdsBytes = false;
    qint64 m_size = 0;
    QByteArray m_hash;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::FileStamp)
