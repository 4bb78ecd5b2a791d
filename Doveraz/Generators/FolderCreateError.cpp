/*
 * Builds the errors for a folder that could not be created, one factory per kind, each pairing the
 * kind with its message.
 */
#include "Doveraz/Generators/FolderCreateError.h"

namespace doveraz {

// The base class gets the kind as a plain number; m_kind keeps it typed.
FolderCreateError::FolderCreateError(Kind kind, QString message)
    : Error(QStringLiteral("Doveraz.FolderCreateError"), int(kind), std::move(message))
    , m_kind(kind)
{
}

FolderCreateError FolderCreateError::createFailed(const QString &underlying)
{
    return {Kind::createFailed, QStringLiteral("Failed to create folder: ") + underlying};
}

FolderCreateError FolderCreateError::notFileURL()
{
    return {Kind::notFileURL, QStringLiteral("The provided URL is not a file URL.")};
}

FolderCreateError FolderCreateError::emptyPath()
{
    return {Kind::emptyPath, QStringLiteral("The provided URL has an empty path.")};
}

} // namespace doveraz
