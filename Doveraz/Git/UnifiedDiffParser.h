#pragma once

#include "Doveraz/Git/DiffRow.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace doveraz {

// Turns git's diff text of one file into display rows: headers, hunk headers,
// and context, added and removed lines numbered in the new file. A removed line
// directly followed by an added one is shown as a pair, the added row first.
class UnifiedDiffParser
{
public:
    static QList<DiffRow> parse(const QString &diffText);
    // (old start, new start) of a hunk header such as "@@ -3,7 +3,9 @@ section".
    static std::optional<std::pair<qint64, qint64>> parseHunkHeader(QStringView line);
};

} // namespace doveraz
