#pragma once

#include <QPlainTextEdit>

namespace doveraz {

// A read-only, monospaced log that streamed text is appended to. Each piece
// goes at the end of the document without a line break of its own, and the
// text is never reset while a run goes on, so a long stream costs time in
// proportion to its pieces, not to the log's length. The view does not
// scroll by itself: the user's scroll position is kept.
class StreamLogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit StreamLogView(QWidget *parent = nullptr);

    // Appends text at the end of the log, as it stands.
    void appendText(const QString &text);
    // Whether the log's text ends with suffix; reads only the document's end.
    bool endsWith(const QString &suffix) const;
    bool isEmpty() const;
    QString text() const { return toPlainText(); }
};

} // namespace doveraz
