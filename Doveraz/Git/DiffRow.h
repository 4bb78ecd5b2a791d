#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace doveraz {

// One displayed line of a unified diff.
struct DiffRow
{
    enum class Kind { header, hunkHeader, context, addition, deletion };

    QUuid id;
    Kind kind = Kind::header;
    // The line's number in the new file: context and addition rows only.
    std::optional<qint64> lineNumber;
    // Header rows: the whole line; other rows: the line without its marker.
    QString text;
    // Header rows: the whole line again; absent otherwise.
    std::optional<QString> rawMarker;
};

} // namespace doveraz

// Every member moves as its bytes: a list of rows grows by reallocation
// rather than by moving row after row.
Q_DECLARE_TYPEINFO(doveraz::DiffRow, Q_RELOCATABLE_TYPE);
