#pragma once

#include <QList>
#include <QPoint>
#include <QString>

#include <optional>

namespace doveraz {

// What the code editor remembers beyond the text: cursors, scroll position and
// the find panel. Everything is absent until the editor reports it.
struct EditorState
{
    std::optional<QList<qsizetype>> cursorPositions; // UTF-8 byte offsets, as the editor counts
    std::optional<QPoint> scrollPosition;            // first visible line, horizontal offset
    std::optional<QString> findText;
    std::optional<QString> replaceText;
    std::optional<bool> findPanelVisible;
};

} // namespace doveraz
