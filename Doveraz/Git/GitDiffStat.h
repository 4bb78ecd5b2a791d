#pragma once

#include <QtGlobal>

namespace doveraz {

// Added and deleted line counts of one file.
struct GitDiffStat
{
    qint64 additions = 0;
    qint64 deletions = 0;

    friend bool operator==(const GitDiffStat &, const GitDiffStat &) = default;
};

} // namespace doveraz
