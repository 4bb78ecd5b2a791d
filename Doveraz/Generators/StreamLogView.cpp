/*
 * Appends streamed text to a read-only log while holding the scroll position, and tests how the
 * log ends without copying all of it.
 */
#include "Doveraz/Generators/StreamLogView.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace doveraz {

StreamLogView::StreamLogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // With undo on, each appended piece would also be kept in the undo history.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void StreamLogView::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int position = bar->value();
    // A cursor of its own inserts at the end, so text the user has selected is not replaced.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    bar->setValue(position);
}

bool StreamLogView::endsWith(const QString &suffix) const
{
    if (suffix.isEmpty())
        return true;
    // Walk back over whole blocks from the end until enough characters are
    // gathered; a suffix holding a line break spans blocks.
    QString tail;
    // For the suffix "b\nc" over the lines "ab" and "c", tail grows from "c" to "\nc" to "ab\nc",
    // then the loop stops.
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous()) {
        tail.prepend(block.text());
        if (tail.size() >= suffix.size())
            break;
        if (block.previous().isValid())
            tail.prepend(QLatin1Char('\n'));
    }
    return tail.endsWith(suffix);
}

bool StreamLogView::isEmpty() const
{
    return document()->isEmpty();
}

} // namespace doveraz
