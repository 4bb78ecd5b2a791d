/*
 * Builds the find-and-replace bar and runs its searches directly on the editor widget it is given,
 * so the current match is the editor's own selection and no match list is kept here. Both arrow
 * buttons and the Return key end in one search routine, which reports through the result label.
 * Replacing one match works on that selection and then searches on, while replacing all makes its
 * own pass from the top of the text. Opening, closing and editing either field emit stateChanged;
 * searches do not.
 */
#include "Doveraz/Editor/CodeEditorFindPanel.h"

#include "Platform/UI/SymbolIcon.h"

#include <Qsci/qsciscintilla.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace doveraz {

namespace {

// The parent owns the button, so callers keep no pointer for deletion. Icon buttons pass an empty
// text and rely on the tooltip to say what they do.
QToolButton *makeButton(QWidget *parent, const QString &objectName, const QString &text, const QString &help)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolTip(help);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The editor is borrowed, not owned: opening, closing and searching dereference it unchecked, so
// it must be non-null and still alive then.
CodeEditorFindPanel::CodeEditorFindPanel(QsciScintilla *textView, QWidget *parent)
    : QWidget(parent)
    , m_textView(textView)
    , m_findField(new QLineEdit(this))
    , m_replaceField(new QLineEdit(this))
    , m_resultLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("findPanel"));
    m_findField->setObjectName(QStringLiteral("findTextField"));
    m_findField->setPlaceholderText(tr("Find"));
    m_findField->setClearButtonEnabled(true);
    m_replaceField->setObjectName(QStringLiteral("replaceTextField"));
    m_replaceField->setPlaceholderText(tr("Replace"));
    m_resultLabel->setObjectName(QStringLiteral("findResultLabel"));
    m_resultLabel->setTextFormat(Qt::PlainText);

    auto *previous = makeButton(this, QStringLiteral("findPreviousButton"), QString(), tr("Find Previous"));
    previous->setIcon(symbolIcon(QStringLiteral("chevron.up")));
    auto *next = makeButton(this, QStringLiteral("findNextButton"), QString(), tr("Find Next"));
    next->setIcon(symbolIcon(QStringLiteral("chevron.down")));
    auto *replaceOne = makeButton(this, QStringLiteral("replaceButton"), tr("Replace"), tr("Replace"));
    auto *replaceEvery = makeButton(this, QStringLiteral("replaceAllButton"), tr("All"), tr("Replace All"));
    auto *done = makeButton(this, QStringLiteral("closeFindPanelButton"), QString(), tr("Done"));
    done->setIcon(symbolIcon(QStringLiteral("xmark")));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    layout->addWidget(m_findField, 2);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(m_resultLabel);
    layout->addWidget(m_replaceField, 2);
    layout->addWidget(replaceOne);
    layout->addWidget(replaceEvery);
    layout->addWidget(done);

    connect(previous, &QToolButton::clicked, this, &CodeEditorFindPanel::findPrevious);
    connect(next, &QToolButton::clicked, this, &CodeEditorFindPanel::findNext);
    connect(replaceOne, &QToolButton::clicked, this, &CodeEditorFindPanel::replace);
    connect(replaceEvery, &QToolButton::clicked, this, &CodeEditorFindPanel::replaceAll);
    connect(done, &QToolButton::clicked, this, &CodeEditorFindPanel::close);
    connect(m_findField, &QLineEdit::returnPressed, this, &CodeEditorFindPanel::findNext);
    connect(m_replaceField, &QLineEdit::returnPressed, this, &CodeEditorFindPanel::replace);
    // A result such as "Not found" belongs to the previous text, so it goes as soon as the text
    // changes.
    connect(m_findField, &QLineEdit::textChanged, this, [this] {
        m_resultLabel->clear();
        emit stateChanged();
    });
    connect(m_replaceField, &QLineEdit::textChanged, this, &CodeEditorFindPanel::stateChanged);
}

QString CodeEditorFindPanel::findText() const
{
    return m_findField->text();
}

QString CodeEditorFindPanel::replaceText() const
{
    return m_replaceField->text();
}

// Goes through textChanged like typing does: a differing text clears the result and emits
// stateChanged, the same text does neither.
void CodeEditorFindPanel::setFindText(const QString &text)
{
    m_findField->setText(text);
}

void CodeEditorFindPanel::setReplaceText(const QString &text)
{
    m_replaceField->setText(text);
}

bool CodeEditorFindPanel::event(QEvent *event)
{
    // Claiming Escape before the shortcuts are looked at makes it a plain key
    // press here: two window shortcuts on one key would be ambiguous, and Qt
    // would then move the focus to the other one's button instead.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void CodeEditorFindPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CodeEditorFindPanel::open()
{
    const QString selected = m_textView->selectedText();
    // The find field holds a single line, so a selection spanning lines leaves the earlier search
    // text in place.
    if (!selected.isEmpty() && !selected.contains(u'\n'))
        m_findField->setText(selected);
    show();
    m_findField->setFocus();
    m_findField->selectAll();
    emit stateChanged();
}

// Hides QWidget's non-virtual close(), so a call through a QWidget pointer would not run this. The
// fields keep their texts for the next opening.
void CodeEditorFindPanel::close()
{
    hide();
    m_textView->setFocus();
    emit stateChanged();
}

bool CodeEditorFindPanel::find(bool forward)
{
    const QString text = m_findField->text();
    if (text.isEmpty())
        return false;
    // A line and index of -1 make QScintilla start at the cursor, which stands behind a match just
    // found, so searching forward moves on.
    int line = -1;
    int index = -1;
    if (!forward) {
        // Backwards from the start of the selection, so the current match is skipped.
        int lineTo = 0;
        int indexTo = 0;
        m_textView->getSelection(&line, &index, &lineTo, &indexTo);
        // getSelection gives -1 when nothing is selected; the cursor is then the starting point.
        if (line < 0)
            m_textView->getCursorPosition(&line, &index);
    }
    const bool found = m_textView->findFirst(text, false, false, false, true, forward, line, index);
    showResult(found);
    return found;
}

bool CodeEditorFindPanel::findNext()
{
    return find(true);
}

bool CodeEditorFindPanel::findPrevious()
{
    return find(false);
}

// Replaces only if the selection already is a match, ignoring case as the search does: with "foo"
// to find, a selected "Foo" is replaced, while any other selection just leads to the next match.
// The result tells whether another match was found, not whether something was replaced.
bool CodeEditorFindPanel::replace()
{
    const QString text = m_findField->text();
    if (text.isEmpty())
        return false;
    if (m_textView->selectedText().compare(text, Qt::CaseInsensitive) == 0)
        m_textView->replaceSelectedText(m_replaceField->text());
    return findNext();
}

int CodeEditorFindPanel::replaceAll()
{
    const QString text = m_findField->text();
    if (text.isEmpty())
        return 0;
    int count = 0;
    // Groups all replacements into one undo step; the loop has no early exit, so the matching end
    // is always reached.
    m_textView->beginUndoAction();
    // No wrapping: a replacement that contains the text is not found again.
    bool found = m_textView->findFirst(text, false, false, false, false, true, 0, 0);
    while (found) {
        m_textView->replace(m_replaceField->text());
        ++count;
        // Continues the search begun by findFirst, behind the text just inserted: replacing "a"
        // with "aa" in "a a" gives "aa aa" and a count of 2.
        found = m_textView->findNext();
    }
    m_textView->endUndoAction();
    m_resultLabel->setText(tr("%n replaced", nullptr, count));
    return count;
}

void CodeEditorFindPanel::showResult(bool found)
{
    // A hit shows as the selection, so the label is emptied, which also removes an earlier
    // replacement count.
    m_resultLabel->setText(found ? QString() : tr("Not found"));
}

} // namespace doveraz
