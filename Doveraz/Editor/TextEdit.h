#pragma once

#include <QString>

namespace doveraz {

// One change of a text: removedLength units at position replaced by
// inserted. Positions and lengths count UTF-16 units, as QString does.
struct TextEdit
{
    qsizetype position = 0;
    qsizetype removedLength = 0;
    QString inserted;

    // Whether it changes nothing: it removes nothing and inserts nothing.
    bool isEmpty() const { return removedLength == 0 && inserted.isEmpty(); }
    // Applies the edit to text in place (a text shared with others is copied
    // first, as any write to it is). False, and text unchanged, when the edit
    // is empty or its range does not lie within text.
    bool applyTo(QString &text) const;

    friend bool operator==(const TextEdit &, const TextEdit &) = default;
};

} // namespace doveraz
