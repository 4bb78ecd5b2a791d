#pragma once

#include <QMetaType>

namespace doveraz {

// The change kind of one file in a repository status.
enum class GitFileStatus { modified, added, deleted, untracked };

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::GitFileStatus)
