#pragma once

#include <QByteArray>
#include <QString>

namespace doveraz {

// Replaces the file's contents in one step (a temporary file renamed over it),
// so a failed write leaves the old contents whole. The folder must exist.
// Throws FileSystemError when the file cannot be written.
void writeFileAtomically(const QString &filePath, const QByteArray &bytes);

} // namespace doveraz
