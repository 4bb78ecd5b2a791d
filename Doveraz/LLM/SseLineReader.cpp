#include "Doveraz/LLM/SseLineReader.h"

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
    m_afterCR = false;
    if (m_pending.isEmpty())
        return std::nullopt;
    QString line = QString::fromUtf8(m_pending);
    m_pending.clear();
    return line;
}

} // namespace doveraz
