#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

namespace doveraz {

// A failure of the file system that the user may see ("Error: " + description),
// worded as the platform words its own file errors. Qt reports such failures
// as a text only, so the reason travels along in parentheses.
class FileSystemError : public Error
{
public:
    enum Code {
        folderNotListed = 1,
        fileNotWritten = 2,
        fileNotRead = 3,
        fileNotText = 4,
        fileChangedOnDisk = 5,
    };

    static FileSystemError cannotList(const QString &folderPath);
    static FileSystemError cannotWrite(const QString &filePath, const QString &reason);
    // A write that found no room left (the file system or the user's quota).
    static FileSystemError diskFull(const QString &filePath);
    static FileSystemError cannotRead(const QString &filePath, const QString &reason);
    // The bytes are in no text encoding the reader accepts.
    static FileSystemError notText(const QString &filePath);
    // A write refused because the file no longer holds what the writer last
    // read or wrote of it: someone else changed it meanwhile.
    static FileSystemError changedOnDisk(const QString &filePath);

    // Whether the write failed for want of room.
    bool isDiskFull() const { return m_diskFull; }
    bool isChangedOnDisk() const { return code() == fileChangedOnDisk; }

private:
    FileSystemError(Code code, const QString &message);

    bool m_diskFull = false;
};

} // namespace doveraz
