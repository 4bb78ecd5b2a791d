#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstring>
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
    const char *const data = chunk.data();
    const char *const end = data + chunk.size();
    const char *start = data;
    if (m_afterCR && start != end) {
        m_afterCR = false;
        if (*start == '\n')
            ++start;
    }
    // Line ends are found by memchr, which looks at many bytes a step: the
    // next LF before the next CR. The next CR is looked for once and kept
    // until a line ends there, so a stream without CRs is passed over once
    // for them per chunk, not once per line.
    const auto findCR = [end](const char *from) {
        if (from == end)
            return end;
        const void *cr = std::memchr(from, '\r', std::size_t(end - from));
        return cr ? static_cast<const char *>(cr) : end;
    };
    const char *nextCR = findCR(start);
    while (start != end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(start, '\n', std::size_t(nextCR - start)));
        if (!lineEnd) {
            if (nextCR == end)
                break;
            lineEnd = nextCR;
        }
        const bool atCR = lineEnd == nextCR;
        if (atCR && lineEnd + 1 == end)
            m_afterCR = true;   // an LF at the next chunk's start belongs to this CR
        if (!emitLine(start, lineEnd - start, onLine))
            return false;
        start = lineEnd + 1;
        if (atCR) {
            if (start != end && *start == '\n')
                ++start;
            nextCR = findCR(start);
        }
    }
    if (start != end) {
        if (m_pending.size() + (end - start) > maxLineBytes)
            throwLineTooLong();
        m_pending.append(start, end - start);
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
