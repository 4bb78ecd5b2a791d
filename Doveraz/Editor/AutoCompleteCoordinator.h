#pragma once

#include <QObject>

class QsciScintilla;

namespace doveraz {

// Reacts to what is typed in the code editor: a "hello" just before a cursor
// (any case) is completed with " world!". The editor calls it once after every
// change of its text, when the change has been applied.
class AutoCompleteCoordinator : public QObject
{
    Q_OBJECT

public:
    explicit AutoCompleteCoordinator(QObject *parent = nullptr);

    // textView may be null (no editor at that moment): then nothing happens.
    void textDidChange(QsciScintilla *textView);

private:
    bool m_inserting = false;
};

} // namespace doveraz
