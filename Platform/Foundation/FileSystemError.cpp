/*
 * Turns a failed file operation into a sentence for the user and a code the program can test. The
 * factories cut the path down to bare names, so the message never shows the full path, and then go
 * through the private constructor, which gives them all the same domain string. They touch no file
 * and keep no state between calls; the caller picks the factory that fits the failure.
 */
#include "Platform/Foundation/FileSystemError.h"

#include <QDir>
#include <QFileInfo>

namespace doveraz {

FileSystemError::FileSystemError(Code code, const QString &message)
    : Error(QStringLiteral("Doveraz.FileSystemError"), code, message)
{
}

FileSystemError FileSystemError::cannotList(const QString &folderPath)
{
    return FileSystemError(folderNotListed, QStringLiteral("The folder \u201c%1\u201d couldn\u2019t be opened.")
                                                .arg(QFileInfo(folderPath).fileName()));
}

FileSystemError FileSystemError::cannotWrite(const QString &filePath, const QString &reason)
{
    const QFileInfo info(filePath);
    // Both names go in through one arg() call, so a file really named "%2" is not taken for the
    // second placeholder. For /work/notes/a.txt they are "a.txt" and "notes".
    QString message = QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved in the folder \u201c%2\u201d.")
                          .arg(info.fileName(), info.dir().dirName());
    if (!reason.isEmpty())
        message += QStringLiteral(" (%1)").arg(reason);
    return FileSystemError(fileNotWritten, message);
}

FileSystemError FileSystemError::diskFull(const QString &filePath)
{
    const QFileInfo info(filePath);
    FileSystemError error(fileNotWritten,
        QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved in the folder \u201c%2\u201d "
                       "because the disk is full.")
            .arg(info.fileName(), info.dir().dirName()));
    // The code stays fileNotWritten, so a caller that tests only the code sees an ordinary failed
    // write; isDiskFull() tells the two apart.
    error.m_diskFull = true;
    return error;
}

FileSystemError FileSystemError::cannotRead(const QString &filePath, const QString &reason)
{
    QString message = QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.").arg(QFileInfo(filePath).fileName());
    if (!reason.isEmpty())
        message += QStringLiteral(" (%1)").arg(reason);
    return FileSystemError(fileNotRead, message);
}

FileSystemError FileSystemError::notText(const QString &filePath)
{
    return FileSystemError(fileNotText,
        QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because the text encoding of its contents "
                       "can\u2019t be determined.")
            .arg(QFileInfo(filePath).fileName()));
}

FileSystemError FileSystemError::changedOnDisk(const QString &filePath)
{
    return FileSystemError(fileChangedOnDisk,
        QStringLiteral("The file \u201c%1\u201d was changed on disk since it was read here, so it was not written over.")
            .arg(QFileInfo(filePath).fileName()));
}

} // namespace doveraz
