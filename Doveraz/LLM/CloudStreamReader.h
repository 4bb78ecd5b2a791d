#pragma once

#include "Doveraz/LLM/CloudStreamEventKind.h"
#include "Doveraz/LLM/SseLineReader.h"

#include <QStringList>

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
    // Events that carried a piece of reasoning or answer: what keeps a
    // stream alive (keep-alives, blank events and status lines do not).
    qint64 contentEventCount() const { return m_contentEvents; }
    // The content so far, joined on demand.
    const QString &collectedContent() const;
    QString takeCollectedContent();

private:
    // False when the line is the end marker.
    bool handleLine(QByteArrayView line);

    CloudStreamUpdateHandler m_onUpdate;
    void collect(const QString &delta);

    SseLineReader m_lines;
    // A long reply arrives in hundreds of thousands of deltas. Each one is
    // appended to a piece that stays small and in the cache; full pieces are
    // set aside and joined once, when the text is asked for, so an event
    // costs the same at the end of a long reply as at its start.
    mutable QStringList m_fullPieces;
    mutable QString m_content;
    bool m_done = false;
    qint64 m_contentEvents = 0;
};

} // namespace doveraz
