// The server-sent-events line reader: whatever the chunking, the same lines.
// The first bytes choose the chunk sizes, the rest is the stream.

#include "FuzzInput.h"
#include "Doveraz/LLM/SseLineReader.h"

#include <QStringList>

using namespace doveraz;

static QStringList readAll(const QList<QByteArray> &chunks)
{
    SseLineReader reader;
    QStringList lines;
    for (const QByteArray &chunk : chunks) {
        reader.feed(chunk, [&](const QString &line) {
            lines.append(line);
            return true;
        });
    }
    if (auto last = reader.finish())
        lines.append(*last);
    return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    QList<std::size_t> sizes;
    for (int i = 0, n = input.byte() % 16; i < n; ++i)
        sizes.append(1 + input.byte() % 32);
    const QByteArray stream = input.rest();

    QList<QByteArray> chunks;
    qsizetype pos = 0;
    for (int i = 0; pos < stream.size(); ++i) {
        const qsizetype n = sizes.isEmpty() ? 1 : qsizetype(sizes[i % sizes.size()]);
        chunks.append(stream.mid(pos, n));
        pos += n;
    }

    const QStringList whole = readAll({stream});
    fuzz::check(readAll(chunks) == whole, "chunked lines differ from the whole stream's");

    // The list-returning form agrees with the callback form.
    SseLineReader reader;
    QStringList listed = reader.feed(stream);
    if (auto last = reader.finish())
        listed.append(*last);
    fuzz::check(listed == whole, "feed() lists other lines than the callback form");
    return 0;
}
