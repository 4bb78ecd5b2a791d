#include "Doveraz/Chat/Engine/EditSnapshot.h"

#include "Doveraz/Chat/Engine/EditFileError.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace doveraz {

namespace {

QString localPath(const QUrl &file)
{
    return file.isLocalFile() ? file.toLocalFile() : file.toString();
}

} // namespace

EditSnapshot::EditSnapshot(const QString &rootPath)
    : m_canonicalRoot(QFileInfo(rootPath).canonicalFilePath())
{
}

bool EditSnapshot::isInsideRoot(const QUrl &file) const
{
    return file.isLocalFile() && isInsideFolder(file.toLocalFile(), m_canonicalRoot);
}

void EditSnapshot::requireInsideRoot(const QList<QUrl> &files) const
{
    for (const QUrl &file : files) {
        if (!isInsideRoot(file))
            throw EditFileError::outsideProject(localPath(file));
    }
}

std::optional<QByteArray> EditSnapshot::readBytes(const QUrl &file)
{
    const QString path = localPath(file);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    if (info.isDir())
        throw EditFileError::unreadable(path, QStringLiteral("It is a folder."));
    // A FIFO or a device is refused without waiting on it.
    try {
        return readFileContents(path);
    } catch (const FileSystemError &error) {
        throw EditFileError::unreadable(path, error.description());
    }
}

void EditSnapshot::remember(const QUrl &file)
{
    if (!m_originals.contains(file))
        m_originals.insert(file, readBytes(file));
}

void EditSnapshot::makeParentFolder(const QString &path)
{
    QStringList missing;
    for (QString folder = QFileInfo(path).path(); !QFileInfo::exists(folder); folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
        if (folder == QFileInfo(folder).path())
            break;
    }
    if (missing.isEmpty())
        return;
    if (!QDir().mkpath(missing.last()))
        throw FileSystemError::cannotWrite(path, QStringLiteral("Its folder could not be created."));
    m_createdFolders.append(missing);
}

void EditSnapshot::write(const QUrl &file, const QByteArray &bytes)
{
    remember(file);
    const QString path = localPath(file);
    makeParentFolder(path);
    // Atomic: a write that fails leaves the file as it was.
    writeFileAtomically(path, bytes);
    if (!m_written.contains(file))
        m_writtenOrder.append(file);
    m_written.insert(file, bytes);
}

void EditSnapshot::writePlaceholder(const QUrl &file, const QByteArray &bytes)
{
    m_placeholders.insert(file, bytes);
    write(file, bytes);
}

EditSnapshot::RestoreResult EditSnapshot::restore(Restore mode)
{
    RestoreResult result;
    QStringList &problems = result.problems;
    const QList<QUrl> written = m_writtenOrder;
    for (const QUrl &file : written) {
        const QString path = localPath(file);
        std::optional<QByteArray> current;
        try {
            current = readBytes(file);
        } catch (const EditFileError &error) {
            problems.append(error.description());
            continue;
        }
        if (current != m_written.value(file)) {
            // Someone else's change: from now on it is what this file goes back to.
            Console::line(QStringLiteral("\u26A0\uFE0F Left as it is, changed since the edit wrote it: ") + path);
            result.leftChanged.append(file);
            m_originals.insert(file, current);
            m_placeholders.remove(file);
            m_written.remove(file);
            m_writtenOrder.removeOne(file);
            continue;
        }
        const bool placeholder = mode == Restore::keepPlaceholders && m_placeholders.contains(file);
        const std::optional<QByteArray> target = placeholder ? m_placeholders.value(file) : m_originals.value(file);
        try {
            if (!target) {
                if (!QFile::remove(path))
                    throw FileSystemError::cannotWrite(path, QStringLiteral("It could not be removed."));
            } else if (*target != *current) {
                writeFileAtomically(path, *target);
            }
        } catch (const Error &error) {
            problems.append(error.description());
            continue;
        }
        result.restored.append(file);
        if (placeholder) {
            m_written.insert(file, *target);
        } else {
            m_written.remove(file);
            m_writtenOrder.removeOne(file);
        }
    }
    if (mode == Restore::original) {
        // Innermost first; a folder that holds anything else stays.
        for (auto folder = m_createdFolders.crbegin(); folder != m_createdFolders.crend(); ++folder)
            QDir().rmdir(*folder);
        m_createdFolders.clear();
    }
    return result;
}

} // namespace doveraz
