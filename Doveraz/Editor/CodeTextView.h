#pragma once

#include <Qsci/qsciscintilla.h>

#include <functional>

namespace doveraz {

// The QScintilla text view of the code editor. Scintilla refuses changes of
// the text while it reports one, so coordinators that edit (completion) run
// once the event that changed the text has been handled; changes made outside
// any event (undo from code, replacements) get a queued run.
// Include only from editor sources: it pulls in QScintilla.
class CodeTextView : public QsciScintilla
{
    Q_OBJECT

public:
    explicit CodeTextView(QWidget *parent = nullptr);

    // Called once after every change of the text, when it is safe to edit.
    void setTextDidChange(std::function<void()> callback);
    // Space above and below the text, in pixels.
    void setTextInsets(int top, int bottom) { setViewportMargins(0, top, 0, bottom); }

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    // Runs an event's handling, then the text-change callback once the
    // outermost event is done.
    bool handleEvent(const std::function<bool()> &handler);
    void textModified(int modificationType);
    void runPendingTextDidChange();

    std::function<void()> m_textDidChange;
    bool m_changePending = false;
    int m_eventDepth = 0;
};

} // namespace doveraz
