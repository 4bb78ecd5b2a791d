#pragma once

#include "Doveraz/Git/GitFileStatus.h"

#include <QMap>
#include <QMetaType>
#include <QString>

#include <optional>

namespace doveraz {

// What git reported about a folder. Default-constructed it is the empty status:
// not a repository, no branch, not dirty, no changed files.
struct GitRepoStatus
{
    bool isRepo = false;
    std::optional<QString> branch;
    bool isDirty = false;
    // Key: the path as git printed it, relative to the repository's top level.
    QMap<QString, GitFileStatus> changedFiles;

    friend bool operator==(const GitRepoStatus &, const GitRepoStatus &) = default;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::GitRepoStatus)
