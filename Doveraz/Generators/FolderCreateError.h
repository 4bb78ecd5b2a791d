#pragma once

#include "Platform/Foundation/Error.h"

namespace doveraz {

// Why a generator could not make a folder.
class FolderCreateError : public Error
{
public:
    enum class Kind { createFailed, notFileURL, emptyPath };

    static FolderCreateError createFailed(const QString &underlying);
    static FolderCreateError notFileURL();
    static FolderCreateError emptyPath();

    Kind kind() const { return m_kind; }

private:
    FolderCreateError(Kind kind, QString message);
    Kind m_kind;
};

} // namespace doveraz
