/*
 * Lets an edit overwrite files and later put them back. For each file it holds the bytes first
 * found, where none means the file was absent, and the bytes the edit wrote last. Writing and
 * restoring both compare the disk with these, so a change made by someone else is kept. Writing
 * does not check the location; requireInsideRoot has to be called first.
 */
#include "Doveraz/Chat/Engine/EditSnapshot.h"

#include "Doveraz/Chat/Engine/EditFileError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/FileWriteGuard.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"

#include <QDir>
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
    // exists() follows links and is false for a dangling one. Calling that absent would record an
    // empty path where a link stands.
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
    // The first look wins, since a later one would record the edit's own text as the original. If
    // reading throws, nothing is recorded.
    if (!m_originals.contains(file))
        m_originals.insert(file, readBytes(file));
}

void EditSnapshot::makeParentFolder(const QString &path)
{
    QStringList missing;
    // Climbs to the nearest existing folder, collecting outermost first: with only "p" present,
    // "p/a/b/x.swift" gives "p/a", "p/a/b".
    for (QString folder = QFileInfo(path).path(); !QFileInfo::exists(folder); folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
        // The top folder is its own parent, so without this stop a missing one would loop forever.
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
    // Comes before any folder is made, so a path that cannot be read fails with the disk
    // untouched.
    remember(file);
    const QString path = localPath(file);
    // What the edit last saw there: its own last write, else what it remembered.
    const std::optional<QByteArray> seen =
        m_written.contains(file) ? std::optional<QByteArray>(m_written.value(file)) : m_originals.value(file);
    makeParentFolder(path);
    // Atomic: a write that fails leaves the file as it was.
    try {
        FileWriteGuard::write(path, bytes, seen ? FileStamp::of(*seen) : FileStamp());
    } catch (const FileSystemError &error) {
        if (error.isChangedOnDisk())
            throw EditFileError::changedMeanwhile(path);
        throw;
    }
    // A file rewritten several times keeps one place in the order; only its last bytes change.
    if (!m_written.contains(file))
        m_writtenOrder.append(file);
    m_written.insert(file, bytes);
}

void EditSnapshot::writePlaceholder(const QUrl &file, const QByteArray &bytes)
{
    m_placeholders.insert(file, bytes);
    write(file, bytes);
}

bool EditSnapshot::keepOthersChange(const QUrl &file, const std::optional<QByteArray> &current)
{
    // Must be worked out before the entries below are removed. Placeholder "A" still last written
    // as "A" gives false, as no real content is lost track of; once "B" was written it gives true.
    const bool wroteTheEdit = !m_placeholders.contains(file) || m_placeholders.value(file) != m_written.value(file);
    Console::line(QStringLiteral("\u26A0\uFE0F Left as it is, changed since the edit wrote it: ") + localPath(file));
    // The other party's contents become the new original, so a later write starts from them and a
    // later restore returns to them.
    m_originals.insert(file, current);
    m_placeholders.remove(file);
    m_written.remove(file);
    m_writtenOrder.removeOne(file);
    return wroteTheEdit;
}

EditSnapshot::RestoreResult EditSnapshot::restore(Restore mode)
{
    RestoreResult result;
    QStringList &problems = result.problems;
    // A copy, because the loop removes entries from the member list.
    const QList<QUrl> written = m_writtenOrder;
    for (const QUrl &file : written) {
        const QString path = localPath(file);
        std::optional<QByteArray> current;
        try {
            current = readBytes(file);
        } catch (const EditFileError &error) {
            problems.append(error.description());
            // The file stays tracked, so another restore can try it again.
            continue;
        }
        // A file that has vanished reads as none, which differs even from empty bytes, so it
        // counts as changed and is not recreated.
        if (current != m_written.value(file)) {
            if (keepOthersChange(file, current))
                result.leftChanged.append(file);
            continue;
        }
        const bool placeholder = mode == Restore::keepPlaceholders && m_placeholders.contains(file);
        const std::optional<QByteArray> target = placeholder ? m_placeholders.value(file) : m_originals.value(file);
        try {
            // Checked again as it is replaced: a change since the look above is kept too.
            const FileStamp wrote = FileStamp::of(*current);
            // No target means the file did not exist before the edit. When target and current
            // bytes are equal nothing is written, yet the file still counts as restored.
            if (!target)
                FileWriteGuard::remove(path, wrote);
            else if (*target != *current)
                FileWriteGuard::write(path, *target, wrote);
        } catch (const FileSystemError &error) {
            if (!error.isChangedOnDisk()) {
                problems.append(error.description());
                continue;
            }
            // The file changed between the comparison and the replacement, so it is read afresh to
            // record what is there now.
            try {
                if (keepOthersChange(file, readBytes(file)))
                    result.leftChanged.append(file);
            } catch (const EditFileError &unreadable) {
                problems.append(unreadable.description());
            }
            continue;
        } catch (const Error &error) {
            problems.append(error.description());
            continue;
        }
        result.restored.append(file);
        // A placeholder remains the edit's own work and stays tracked, so a later restore to the
        // original can still remove it. Otherwise tracking ends, and the next write compares
        // against the original again.
        if (placeholder) {
            m_written.insert(file, *target);
        } else {
            m_written.remove(file);
            m_writtenOrder.removeOne(file);
        }
    }
    // When placeholders are kept, the folders stay too, since the placeholders may lie in them.
    if (mode == Restore::original) {
        // Innermost first; a folder that holds anything else stays.
        for (auto folder = m_createdFolders.crbegin(); folder != m_createdFolders.crend(); ++folder)
            QDir().rmdir(*folder);
        m_createdFolders.clear();
    }
    return result;
}

} // namespace doveraz
