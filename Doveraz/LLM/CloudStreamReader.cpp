#include "Doveraz/LLM/CloudStreamReader.h"

#include "Doveraz/LLM/CloudStreamEvent.h"

namespace doveraz {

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
    ++m_dataLines;
    const QByteArrayView payload = line.sliced(dataPrefix.size());
    if (payload == QByteArrayView("[DONE]")) {
        m_done = true;
        return false;
    }

    CloudStreamEvent event;
    try {
        // A line is read as UTF-8 with bad bytes replaced, as the text it stands for.
        if (payload.isValidUtf8())
            event = decodeJsonText<CloudStreamEvent>(payload);
        else
            event = decodeJsonText<CloudStreamEvent>(QString::fromUtf8(payload).toUtf8());
    } catch (const JsonError &) {
        return true;   // not an event: skipped without a word
    }

    const auto report = [this](const CloudStreamEventKind &update) {
        if (m_onUpdate)
            m_onUpdate(update);
    };
    if (event.type == QLatin1String("reasoning")) {
        if (event.delta)
            report(CloudStreamEventKind::reasoning(*event.delta));
    } else if (event.type == QLatin1String("content")) {
        if (event.delta) {
            m_content += *event.delta;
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
