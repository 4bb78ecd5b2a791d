#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace doveraz {

// Splits a server-sent-event body into lines as its bytes arrive. A line ends
// at LF, CR or CRLF (the end excluded); a CRLF split across two chunks is one
// line end. Each complete line is decoded from UTF-8 on its own, so a character
// split across chunks is never broken.
//
//   SseLineReader reader;
//   while (chunk = next())  for (const QString &line : reader.feed(chunk)) …;
//   if (auto last = reader.finish()) …;   // a last line without its end
class SseLineReader
{
public:
    // The lines that this chunk completes, in order.
    QStringList feed(const QByteArray &chunk);
    // Calls onLine(const QString &) for each line this chunk completes; stops
    // early, dropping the rest of the chunk, when onLine returns false.
    template<typename OnLine>
    bool feed(const QByteArray &chunk, OnLine &&onLine);

    // At the end of the body: the unterminated last line, if any.
    std::optional<QString> finish();

private:
    QByteArray m_pending;       // bytes of the line not yet ended
    bool m_afterCR = false;     // the last byte seen was a CR: a leading LF belongs to it
};

template<typename OnLine>
bool SseLineReader::feed(const QByteArray &chunk, OnLine &&onLine)
{
    const char *data = chunk.constData();
    const qsizetype size = chunk.size();
    qsizetype start = 0;
    if (m_afterCR && size > 0) {
        m_afterCR = false;
        if (data[0] == '\n')
            start = 1;
    }
    for (qsizetype i = start; i < size; ++i) {
        const char byte = data[i];
        if (byte != '\n' && byte != '\r')
            continue;
        QString line;
        if (m_pending.isEmpty()) {
            line = QString::fromUtf8(data + start, i - start);
        } else {
            m_pending.append(data + start, i - start);
            line = QString::fromUtf8(m_pending);
            m_pending.clear();
        }
        if (byte == '\r') {
            if (i + 1 < size) {
                if (data[i + 1] == '\n')
                    ++i;
            } else {
                m_afterCR = true;
            }
        }
        start = i + 1;
        if (!onLine(line))
            return false;
    }
    if (start < size)
        m_pending.append(data + start, size - start);
    return true;
}

} // namespace doveraz
