#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace doveraz {

// Splits a server-sent-event body into lines as its bytes arrive. A line ends
// at LF, CR or CRLF (the end excluded); a CRLF split across two chunks is one
// line end. Each complete line is decoded from UTF-8 on its own, so a character
// split across chunks is never broken.
//
//   SseLineReader reader;
//   while (chunk = next())  for (const QString &line : reader.feed(chunk)) …;
//   if (auto last = reader.finish()) …;   // a last line without its end
//
// feedBytes hands out each line's bytes undecoded, for readers that parse
// them as they are (a stream's hot path: no copy, no UTF-16 round trip).
//
// A line longer than maxLineBytes throws Error: a stream that never ends its
// line would otherwise grow without bound.
class SseLineReader
{
public:
    // Far above any event a model streams (a whole answer is rarely 1 MB).
    static constexpr qsizetype maxLineBytes = 8 * 1024 * 1024;

    // The lines that this chunk completes, in order.
    QStringList feed(const QByteArray &chunk);
    // Calls onLine(const QString &) for each line this chunk completes; stops
    // early, dropping the rest of the chunk, when onLine returns false.
    template<typename OnLine>
    bool feed(const QByteArray &chunk, OnLine &&onLine);
    // The same with onLine(QByteArrayView): the line's bytes, valid only
    // during the call.
    template<typename OnLine>
    bool feedBytes(QByteArrayView chunk, OnLine &&onLine);

    // At the end of the body: the unterminated last line, if any.
    std::optional<QString> finish();
    std::optional<QByteArray> finishBytes();

private:
    [[noreturn]] static void throwLineTooLong();

    template<typename OnLine>
    bool emitLine(const char *data, qsizetype length, OnLine &onLine);

    QByteArray m_pending;       // bytes of the line not yet ended
    bool m_afterCR = false;     // the last byte seen was a CR: a leading LF belongs to it
};

template<typename OnLine>
bool SseLineReader::feed(const QByteArray &chunk, OnLine &&onLine)
{
    return feedBytes(chunk, [&onLine](QByteArrayView line) { return onLine(QString::fromUtf8(line)); });
}

template<typename OnLine>
bool SseLineReader::feedBytes(QByteArrayView chunk, OnLine &&onLine)
{
    const char *data = chunk.data();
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
        if (byte == '\r') {
            if (i + 1 < size) {
                if (data[i + 1] == '\n') {
                    if (!emitLine(data + start, i - start, onLine))
                        return false;
                    start = i + 2;
                    ++i;
                    continue;
                }
            } else {
                m_afterCR = true;
            }
        }
        if (!emitLine(data + start, i - start, onLine))
            return false;
        start = i + 1;
    }
    if (start < size) {
        if (m_pending.size() + (size - start) > maxLineBytes)
            throwLineTooLong();
        m_pending.append(data + start, size - start);
    }
    return true;
}

template<typename OnLine>
bool SseLineReader::emitLine(const char *data, qsizetype length, OnLine &onLine)
{
    if (m_pending.size() + length > maxLineBytes)
        throwLineTooLong();
    if (m_pending.isEmpty())
        return onLine(QByteArrayView(data, length));
    m_pending.append(data, length);
    const bool goOn = onLine(QByteArrayView(m_pending));
    m_pending.resize(0); // keeps its capacity for the next line cut by a chunk
    return goOn;
}

} // namespace doveraz
