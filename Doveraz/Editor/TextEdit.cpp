#include "Doveraz/Editor/TextEdit.h"

namespace doveraz {

bool TextEdit::applyTo(QString &text) const
{
    if (isEmpty() || position < 0 || removedLength < 0 || position > text.size()
        || removedLength > text.size() - position)
        return false;
    // In place: only the tail after the edit moves.
    if (removedLength == 0)
        text.insert(position, inserted);
    else
        text.replace(position, removedLength, inserted);
    return true;
}

} // namespace doveraz
