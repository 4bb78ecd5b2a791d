#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace doveraz {

// Replaces the file's contents in one step (a temporary file renamed over it),
// so a failed write leaves the old contents whole. The folder must exist.
// Throws FileSystemError when the file cannot be written.
void writeFileAtomically(const QString &filePath, const QByteArray &bytes);
// As above; beforeReplacing runs once the new bytes are written and synced,
// right before they replace the file, and may throw to leave the file as it was.
void writeFileAtomically(const QString &filePath, const QByteArray &bytes,
                         const std::function<void()> &beforeReplacing);

} // namespace doveraz
