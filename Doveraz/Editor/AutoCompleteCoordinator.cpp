#include "Doveraz/Editor/AutoCompleteCoordinator.h"

#include <Qsci/qsciscintilla.h>

#include <QScopedValueRollback>

#include <algorithm>
#include <vector>

namespace doveraz {

namespace {

const QString trigger = QStringLiteral("hello");
const QByteArray completion = " world!";

// Whether the five UTF-16 units before a byte position read "hello" in lower
// case. Scintilla counts UTF-8 bytes; a UTF-8 character is at most four bytes,
// so twenty bytes hold well over five units.
bool followsTrigger(QsciScintilla *view, qsizetype position)
{
    const qsizetype from = std::max<qsizetype>(0, position - 20);
    if (position <= from)
        return false;
    QByteArray buffer(position - from + 1, '\0');
    view->SendScintilla(QsciScintillaBase::SCI_GETTEXTRANGE, long(from), long(position), buffer.data());
    // Fewer than five units before the cursor: no match.
    const QString units = QString::fromUtf8(buffer.constData(), position - from);
    return units.size() >= trigger.size() && units.right(trigger.size()).toLower() == trigger;
}

} // namespace

AutoCompleteCoordinator::AutoCompleteCoordinator(QObject *parent)
    : QObject(parent)
{
}

void AutoCompleteCoordinator::textDidChange(QsciScintilla *textView)
{
    // Its own insertion is a text change too; it must not complete again.
    if (!textView || m_inserting)
        return;
    QScopedValueRollback<bool> inserting(m_inserting, true);

    // The cursors as reported, once, before anything is inserted.
    const int selectionCount = int(textView->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONS));
    std::vector<qsizetype> carets;
    for (int i = 0; i < selectionCount; ++i)
        carets.push_back(textView->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONNCARET, i));

    std::vector<qsizetype> insertions;
    for (const qsizetype caret : carets) {
        if (followsTrigger(textView, caret) && std::find(insertions.begin(), insertions.end(), caret) == insertions.end())
            insertions.push_back(caret);
    }
    if (insertions.empty())
        return;

    // From the back, so earlier positions stay valid; one undo step for all.
    std::sort(insertions.begin(), insertions.end());
    textView->beginUndoAction();
    for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
        textView->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, *it, *it);
        textView->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, completion.size(), completion.constData());
    }
    textView->endUndoAction();

    // A caret that stood where text was inserted moves behind it; the others
    // move with the text before them.
    for (int i = 0; i < selectionCount; ++i) {
        const qsizetype caret = carets[size_t(i)];
        const auto before = std::lower_bound(insertions.begin(), insertions.end(), caret) - insertions.begin();
        const bool atInsertion = std::binary_search(insertions.begin(), insertions.end(), caret);
        const qsizetype moved = caret + completion.size() * (before + (atInsertion ? 1 : 0));
        if (atInsertion) {
            textView->SendScintilla(QsciScintillaBase::SCI_SETSELECTIONNCARET, i, moved);
            textView->SendScintilla(QsciScintillaBase::SCI_SETSELECTIONNANCHOR, i, moved);
        }
    }
    if (selectionCount == 1)
        textView->SendScintilla(QsciScintillaBase::SCI_SCROLLCARET);
}

} // namespace doveraz
