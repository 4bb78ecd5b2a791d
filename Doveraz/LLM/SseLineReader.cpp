#include "Doveraz/LLM/SseLineReader.h"

#include <utility>

namespace doveraz {

QStringList SseLineReader::feed(const QByteArray &chunk)
{
    QStringList lines;
    feed(chunk, [&lines](const QString &line) {
        lines.append(line);
        return true;
    });
    return lines;
}

std::optional<QString> SseLineReader::finish()
{
    if (auto line = finishBytes())
        return QString::fromUtf8(*line);
    return std::nullopt;
}

std::optional<QByteArray> SseLineReader::finishBytes()
{
    m_afterCR = false;
    if (m_pending.isEmpty())
        return std::nullopt;
    return std::exchange(m_pending, QByteArray());
}

} // namespace doveraz
