#include "Doveraz/LLM/CloudStreamReader.h"

#include "Doveraz/LLM/CloudStreamEvent.h"

namespace doveraz {

bool CloudStreamReader::feed(const QByteArray &chunk)
{
    if (m_done)
        return false;
    m_lines.feed(chunk, [this](const QString &line) { return handleLine(line); });
    return !m_done;
}

void CloudStreamReader::finish()
{
    if (m_done)
        return;
    if (const auto line = m_lines.finish())
        handleLine(*line);
    m_done = true;
}

bool CloudStreamReader::handleLine(const QString &line)
{
    static const QString dataPrefix = QStringLiteral("data: ");
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(": keepalive"))
        return true;
    // The untrimmed line: "data:" without its blank, or with blanks before it, is no event.
    if (!line.startsWith(dataPrefix))
        return true;
    const QString payload = line.mid(dataPrefix.size());
    if (payload == QLatin1String("[DONE]")) {
        m_done = true;
        return false;
    }

    CloudStreamEvent event;
    try {
        event = decodeJsonText<CloudStreamEvent>(payload.toUtf8());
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
