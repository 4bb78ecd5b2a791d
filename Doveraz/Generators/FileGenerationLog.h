#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QTimer>

namespace doveraz {

class StreamLogView;

// The file-creation run's log in front of its view. The view lays out its
// last line again on every append, and a streamed answer (JSON with escaped
// line breaks) is one long line, so appending each delta would cost time in
// proportion to the log. Text is therefore gathered here and handed to the
// view in one piece at most once per interval; the interval grows with the
// cost of a hand-over, so the GUI thread never spends more than a fifth of
// its time laying out the log, however long the stream.
class FileGenerationLog : public QObject
{
    Q_OBJECT

public:
    explicit FileGenerationLog(StreamLogView *view, QObject *parent = nullptr);

    void append(const QString &text);
    // Whether the log (shown and gathered) ends with suffix; reads only its end.
    bool endsWith(QStringView suffix) const;
    // Takes back the last count characters.
    void removeLast(qsizetype count);
    // Empties the log and the view.
    void clear();
    // Hands the gathered text to the view now.
    void flush();

    // What the view shows once everything gathered is handed over.
    QString text() const;

private:
    QPointer<StreamLogView> m_view;
    QString m_pending;
    QTimer m_flushTimer;
};

} // namespace doveraz
