#pragma once

#include <QByteArray>
#include <QString>

namespace doveraz {

// The one way a file is read as text: a byte-order mark names the encoding,
// without one the bytes must be strict UTF-8. Anything else is not text, so
// nothing half-decoded is ever shown, embedded or written back.

// The decoded text of bytes; throws FileSystemError::notText(path) when they
// are not text by the rule above. path only names the file in the error.
QString decodeText(const QByteArray &bytes, const QString &path);

// The most any reader takes of a file.
constexpr qint64 maxFileReadBytes = qint64(64) << 20;

// The whole file's bytes. Only a regular file is read, at most
// maxFileReadBytes of it, and a FIFO never blocks the open. A file that is
// there but is not read (not a regular file, too large, not readable) gets
// one console line naming it and why; a missing one gets none. Throws
// FileSystemError::cannotRead.
QByteArray readFileContents(const QString &path);

// The whole file as text. Throws FileSystemError: cannotRead when the file
// cannot be opened or read, notText when its bytes are no text. Synchronous:
// callers keep it off the GUI thread.
QString readTextFile(const QString &path);

} // namespace doveraz
