#include "Doveraz/Editor/CodeTextView.h"

#include <QScopedValueRollback>

namespace doveraz {

CodeTextView::CodeTextView(QWidget *parent)
    : QsciScintilla(parent)
{
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int, int modificationType, const char *, int, int, int, int, int, int, int) {
                textModified(modificationType);
            });
}

void CodeTextView::setTextDidChange(std::function<void()> callback)
{
    m_textDidChange = std::move(callback);
}

void CodeTextView::textModified(int modificationType)
{
    if (!(modificationType & (SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT)) || m_changePending)
        return;
    m_changePending = true;
    if (m_eventDepth == 0)
        QMetaObject::invokeMethod(this, &CodeTextView::runPendingTextDidChange, Qt::QueuedConnection);
}

void CodeTextView::runPendingTextDidChange()
{
    if (!m_changePending)
        return;
    m_changePending = false;
    if (m_textDidChange)
        m_textDidChange();
    // What the callback inserted is its own change: it is not reported again.
    m_changePending = false;
}

bool CodeTextView::handleEvent(const std::function<bool()> &handler)
{
    bool handled = false;
    {
        QScopedValueRollback<int> depth(m_eventDepth, m_eventDepth + 1);
        handled = handler();
    }
    if (m_eventDepth == 0)
        runPendingTextDidChange();
    return handled;
}

bool CodeTextView::event(QEvent *event)
{
    return handleEvent([&] { return QsciScintilla::event(event); });
}

bool CodeTextView::viewportEvent(QEvent *event)
{
    return handleEvent([&] { return QsciScintilla::viewportEvent(event); });
}

} // namespace doveraz
