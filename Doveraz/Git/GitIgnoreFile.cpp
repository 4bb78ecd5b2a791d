#include "Doveraz/Git/GitIgnoreFile.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/TextFile.h"

namespace doveraz {

std::optional<QByteArray> readGitIgnoreFile(const QString &path)
{
    try {
        return readFileContents(path);
    } catch (const FileSystemError &) {
        // Missing, or the reader has said on the console why it did not read it.
        return std::nullopt;
    } catch (...) {
        // Out of memory, at worst: still only this file is lost.
        Console::line(QStringLiteral("\u26A0\uFE0F Skipped %1: %2").arg(path, describe(std::current_exception())));
        return std::nullopt;
    }
}

} // namespace doveraz
