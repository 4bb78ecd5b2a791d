#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace doveraz {

// The bytes of one .gitignore file, or none where there is no file to read.
// It is read as every project file is (readFileContents): a FIFO, a device,
// a folder or a file past the size limit costs that one file and one console
// line, never a blocked or endless read. No failure of the read is thrown,
// so it never takes the rules of the other files or the status read beside
// them.
std::optional<QByteArray> readGitIgnoreFile(const QString &path);

} // namespace doveraz
