#include "Doveraz/LLM/CloudStreamReader.h"

#include "Doveraz/LLM/CloudStreamEvent.h"
#include "Doveraz/LLM/CloudStreamEventQuickReader.h"

#include <algorithm>
#include <utility>

namespace doveraz {

namespace {

constexpr qsizetype pieceLength = 32 * 1024;

} // namespace

void CloudStreamReader::collect(const QString &delta)
{
    if (m_content.size() + delta.size() > pieceLength && !m_content.isEmpty())
        m_fullPieces.append(std::exchange(m_content, QString()));
    if (m_content.isEmpty())
        m_content.reserve(std::max(pieceLength, delta.size()));
    m_content += delta;
}

const QString &CloudStreamReader::collectedContent() const
{
    // Joined into the last piece: asking again costs nothing until more arrives.
    if (!m_fullPieces.isEmpty()) {
        m_fullPieces.append(m_content);
        m_content = m_fullPieces.join(QString());
        m_fullPieces.clear();
    }
    return m_content;
}

QString CloudStreamReader::takeCollectedContent()
{
    collectedContent();
    return std::exchange(m_content, QString());
}

bool CloudStreamReader::feed(const QByteArray &chunk)
{
    if (m_done)
        return false;
    m_lines.feedBytes(chunk, [this](QByteArrayView line) { return handleLine(line); });
    return !m_done;
}

void CloudStreamReader::finish()
{
    if (m_done)
        return;
    if (const auto line = m_lines.finishBytes())
        handleLine(*line);
    m_done = true;
}

bool CloudStreamReader::handleLine(QByteArrayView line)
{
    // Blank lines and ": keepalive" are skipped with every other line that
    // does not begin with "data: " exactly, untrimmed: leading blanks or
    // "data:" without its blank make no event.
    static constexpr QByteArrayView dataPrefix("data: ");
    if (!line.startsWith(dataPrefix))
        return true;
    const QByteArrayView payload = line.sliced(dataPrefix.size());
    if (payload == QByteArrayView("[DONE]")) {
        m_done = true;
        return false;
    }

    // What is no event is skipped without a word, and without an exception
    // or a JSON document each: a stream may hold thousands. The usual form is
    // read straight into the record; the rest goes the full way, as UTF-8
    // with bad bytes replaced, as the text it stands for.
    CloudStreamEvent event;
    switch (CloudStreamEventQuickReader::read(payload, event)) {
    case CloudStreamEventQuickReader::Verdict::notAnEvent:
        return true;
    case CloudStreamEventQuickReader::Verdict::event:
        break;
    case CloudStreamEventQuickReader::Verdict::undecided:
        if (std::optional<CloudStreamEvent> full = CloudStreamEventQuickReader::readFully(payload)) {
            event = std::move(*full);
            break;
        }
        return true;   // not an event: skipped without a word
    }

    const auto report = [this](const CloudStreamEventKind &update) {
        if (m_onUpdate)
            m_onUpdate(update);
    };
    if (event.type == QLatin1String("reasoning")) {
        if (event.delta) {
            m_contentEvents += event.delta->isEmpty() ? 0 : 1;
            report(CloudStreamEventKind::reasoning(*event.delta));
        }
    } else if (event.type == QLatin1String("content")) {
        if (event.delta) {
            m_contentEvents += event.delta->isEmpty() ? 0 : 1;
            collect(*event.delta);
            report(CloudStreamEventKind::content(*event.delta));
        }
    } else if (event.type == QLatin1String("status")) {
        if (event.message)
            report(CloudStreamEventKind::status(*event.message));
    } else if (event.type == QLatin1String("error")) {
        if (event.message)
            report(CloudStreamEventKind::error(*event.message));
    } else if (event.type == QLatin1String("complete")) {
        report(CloudStreamEventKind::complete());
    }
    return true;
}

} // namespace doveraz
