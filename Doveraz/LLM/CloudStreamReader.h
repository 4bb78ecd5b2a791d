#pragma once

#include "Doveraz/LLM/CloudStreamEventKind.h"
#include "Doveraz/LLM/SseLineReader.h"

namespace doveraz {

// Reads the event stream of a proxy reply: reports each event to the handler
// as soon as its line is complete and collects the text of the content events.
class CloudStreamReader
{
public:
    // An empty handler: content is still collected.
    explicit CloudStreamReader(CloudStreamUpdateHandler onUpdate = {}) : m_onUpdate(std::move(onUpdate)) {}

    // Returns false once the end marker has been read; later bytes are ignored.
    bool feed(const QByteArray &chunk);
    // At the end of the body (a last line without its line end still counts).
    void finish();

    bool isDone() const { return m_done; }
    // Lines of the stream that carry data (keep-alive and blank lines aside).
    qint64 dataLineCount() const { return m_dataLines; }
    const QString &collectedContent() const { return m_content; }
    QString takeCollectedContent() { return std::exchange(m_content, QString()); }

private:
    // False when the line is the end marker.
    bool handleLine(QByteArrayView line);

    CloudStreamUpdateHandler m_onUpdate;
    SseLineReader m_lines;
    QString m_content;
    bool m_done = false;
    qint64 m_dataLines = 0;
};

} // namespace doveraz
