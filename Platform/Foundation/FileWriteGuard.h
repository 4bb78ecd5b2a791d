#pragma once

#include "Platform/Foundation/FileStamp.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace doveraz {

// What one guarded write put into a file.
struct WrittenFile
{
    QString path;          // the local path, cleaned
    QByteArray bytes;
    FileStamp stamp;       // of bytes
    quintptr writer = 0;   // who wrote it, as the writer named itself (0: nobody in particular)
};

// The writes of files that someone else may change too (a project's files:
// the editor's saves, a ticket's edits and restores, generated files). Each
// replaces or removes a file only while the file still holds what the writer
// last read or wrote of it, and tells everyone in the process what it wrote,
// so that other documents open on that file can follow.
//
// Check and replacement happen under one lock for the whole process: two
// windows saving one file never both pass their checks. A program outside the
// process can still come in between the two, for the moment between reading
// the file and renaming the new one over it; nothing makes that pair atomic
// against a writer that takes no lock.
//
// A file that holds no bytes any more (removed, or a FIFO or device in its
// place) counts as unchanged: writing there loses nothing.
class FileWriteGuard : public QObject
{
    Q_OBJECT

public:
    static FileWriteGuard &shared();

    // Replaces the file with the bytes, atomically (writeFileAtomically), if
    // it holds what expected stamps; with no expected stamp, whatever it
    // holds (the user chose to write over it). Returns the stamp of the bytes.
    // Throws FileSystemError: changedOnDisk when the file holds something
    // else (nothing is written), or the write's own failure. Any thread.
    static FileStamp write(const QString &path, const QByteArray &bytes, const std::optional<FileStamp> &expected,
                           quintptr writer = 0);
    // Removes the file if it holds what expected stamps; a file already gone
    // is no error. Throws FileSystemError as write() does.
    static void remove(const QString &path, const FileStamp &expected);

    // Runs inside the lock, before each check, with the path: a test changes
    // the file there as another program might at that moment. Empty: none.
    static void setBeforeCheckForTesting(std::function<void(const QString &path)> hook);

signals:
    // After every write, on the writing thread, in the order of the writes.
    // Receivers connect queued, and skip the writes they named themselves for.
    void written(const doveraz::WrittenFile &file);

private:
    FileWriteGuard() = default;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::WrittenFile)
