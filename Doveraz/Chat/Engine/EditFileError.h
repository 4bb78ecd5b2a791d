#pragma once

#include "Platform/Foundation/Error.h"

namespace doveraz {

// A ticket's edit may not touch one of its files, or cannot read it; the
// message names the file. The ticket then fails with that message. (Writes
// fail with FileSystemError, except over a file changed meanwhile.)
class EditFileError : public Error
{
public:
    enum class Kind { outsideProject = 0, unreadable = 1, noProject = 2, changedMeanwhile = 3 };

    static EditFileError outsideProject(const QString &path)
    {
        return EditFileError(Kind::outsideProject, QStringLiteral("'%1' lies outside the project folder.").arg(path));
    }
    static EditFileError unreadable(const QString &path, const QString &reason)
    {
        return EditFileError(Kind::unreadable, QStringLiteral("Could not read '%1': %2").arg(path, reason));
    }
    // Someone else wrote the file after the edit read or wrote it.
    static EditFileError changedMeanwhile(const QString &path)
    {
        return EditFileError(Kind::changedMeanwhile,
                             QStringLiteral("'%1' was changed on disk while the ticket ran; it was not written over.").arg(path));
    }
    static EditFileError noProject()
    {
        return EditFileError(Kind::noProject, QStringLiteral("No project folder is open."));
    }

    Kind kind() const { return m_kind; }

private:
    EditFileError(Kind kind, const QString &message)
        : Error(QStringLiteral("Doveraz.EditFileError"), int(kind), message)
        , m_kind(kind)
    {
    }

    Kind m_kind;
};

} // namespace doveraz
