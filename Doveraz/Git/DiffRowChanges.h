#pragma once

#include "Doveraz/Git/DiffRow.h"

#include <QList>

#include <optional>

namespace doveraz {

// What changed from one diff of a file to the next, as runs of rows replaced:
// what a view showing the first needs to show the second without rebuilding
// the rows that stayed. Two rows are alike when their kind and text are; their
// line numbers are not part of what a row's text shows.
class DiffRowChanges
{
public:
    // Rows [oldStart, oldStart + oldCount) of the first list give way to rows
    // [newStart, newStart + newCount) of the second.
    struct Run
    {
        qsizetype oldStart = 0;
        qsizetype oldCount = 0;
        qsizetype newStart = 0;
        qsizetype newCount = 0;

        bool operator==(const Run &) const = default;
    };

    // The runs in order, fewest rows removed and added first (an empty list
    // for alike lists), or nothing once more than maxChangedRows rows would
    // have to be removed or added: the work grows with the rows times that
    // bound, and past it a new list is cheaper to show than the changes.
    static std::optional<QList<Run>> between(const QList<DiffRow> &before, const QList<DiffRow> &after,
                                             qsizetype maxChangedRows);
};

} // namespace doveraz
