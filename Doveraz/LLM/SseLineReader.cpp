/*
 * Provides the non-template parts of the line reader: collecting lines into a list, closing a body
 * and reporting an overlong line.
 */
#include "Doveraz/LLM/SseLineReader.h"

#include "Platform/Foundation/Error.h"

#include <utility>

namespace doveraz {

QStringList SseLineReader::feed(const QByteArray &chunk)
{
    QStringList lines;
    feed(chunk, [&lines](const QString &line) {
        // When a later line throws, the lines gathered so far are lost with this list.
        lines.append(line);
        return true;
    });
    return lines;
}

void SseLineReader::throwLineTooLong()
{
    throw Error(QStringLiteral("Doveraz.SseLineReader"), 1,
                QStringLiteral("A line of the event stream is longer than %1 MB; the stream was stopped.")
                    .arg(maxLineBytes / (1024 * 1024)));
}

std::optional<QString> SseLineReader::finish()
{
    if (auto line = finishBytes())
        return QString::fromUtf8(*line);
    return std::nullopt;
}

std::optional<QByteArray> SseLineReader::finishBytes()
{
    // Otherwise a new body's leading LF would be swallowed.
    m_afterCR = false;
    if (m_pending.isEmpty())
        return std::nullopt;
    return std::exchange(m_pending, QByteArray());
}

} // namespace doveraz
