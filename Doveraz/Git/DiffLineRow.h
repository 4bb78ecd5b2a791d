#pragma once

#include "Doveraz/Git/DiffRow.h"

#include <QColor>
#include <QPalette>
#include <QString>

class QTextBlockFormat;
class QTextCursor;

namespace doveraz {

// How one diff row looks: its gutter number, its marker (chosen by kind, not by
// the row's raw marker) and its colours. The diff view lays rows out as blocks
// of one text document, so long diffs stay cheap and selectable.
class DiffLineRow
{
public:
    struct Appearance
    {
        QString marker;
        QColor markerColor; // drawn at 0.5 opacity
        QColor textColor;
        QColor background;  // transparent for context rows
    };

    static Appearance appearance(DiffRow::Kind kind, const QPalette &palette);
    // The line number in decimal, or the empty text.
    static QString numberText(const DiffRow &row);
    // Appends the row as one block (marker, a gap, the text) at the cursor.
    static void append(QTextCursor &cursor, const DiffRow &row, const QPalette &palette, bool firstBlock);
    // The block a row of the kind is shown in: its background and spacing.
    static QTextBlockFormat blockFormat(DiffRow::Kind kind, const QPalette &palette);
    static QColor secondaryColor(const QPalette &palette);
    // Added and removed lines, wherever a change is shown.
    static QColor additionColor();
    static QColor deletionColor();
};

} // namespace doveraz
