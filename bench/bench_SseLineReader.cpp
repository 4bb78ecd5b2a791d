// Reading a proxy reply stream: the line reader alone, the whole event reader
// (lines, JSON, handler, collected text) over a 10,000-event, 1 MB stream, the
// same reader over a stream whose events are all broken JSON beside a plain
// Qt reader of that stream, and the cost of growing the collected text, which
// must stay linear in the number of content events.

#include "Doveraz/LLM/CloudStreamReader.h"
#include "Doveraz/LLM/SseLineReader.h"

#include "TurnTiming.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

using namespace doveraz;

namespace {

constexpr int eventCount = 10000;
constexpr qsizetype networkChunk = 1400;   // about one TCP segment
// Of eventStream(eventCount, 65): every tenth event is reasoning, every
// fiftieth from the second on a keepalive, the rest content of 65 characters.
constexpr int reasoningEvents = eventCount / 10;
constexpr int keepalives = eventCount / 50;
constexpr int expectedUpdates = eventCount - keepalives;
constexpr qsizetype expectedContentLength = qsizetype(eventCount - reasoningEvents - keepalives) * 65;

QByteArray contentEvent(int index, qsizetype deltaLength)
{
    QByteArray delta(deltaLength, 'a' + index % 26);
    return "data: {\"type\":\"content\",\"delta\":\"" + delta + "\"}\n\n";
}

// Mostly content, some reasoning and keepalives, CRLF and LF line ends.
QByteArray eventStream(int events, qsizetype deltaLength)
{
    QByteArray body;
    for (int i = 0; i < events; ++i) {
        if (i % 10 == 0)
            body += "data: {\"type\":\"reasoning\",\"delta\":\"" + QByteArray(deltaLength, 'r') + "\"}\r\n\r\n";
        else if (i % 50 == 1)
            body += ": keepalive\n\n";
        else
            body += contentEvent(i, deltaLength);
    }
    return body + "data: [DONE]\n\n";
}

QList<QByteArray> chunked(const QByteArray &body, qsizetype size)
{
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < body.size(); at += size)
        chunks.append(body.mid(at, size));
    return chunks;
}

// The whole event reader over the chunks: the updates it reported and the
// length of the text it collected.
std::pair<int, qsizetype> readEvents(const QList<QByteArray> &chunks)
{
    int updates = 0;
    CloudStreamReader reader([&updates](const CloudStreamEventKind &) { ++updates; });
    for (const QByteArray &chunk : chunks) {
        if (!reader.feed(chunk))
            break;
    }
    reader.finish();
    return {updates, reader.collectedContent().size()};
}

void BM_LineReader(benchmark::State &state)
{
    const QByteArray body = eventStream(eventCount, 65);
    const QList<QByteArray> chunks = chunked(body, networkChunk);
    for (auto _ : state) {
        SseLineReader reader;
        qsizetype lines = 0;
        for (const QByteArray &chunk : chunks) {
            reader.feed(chunk, [&lines](const QString &line) {
                lines += line.size() >= 0;
                return true;
            });
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.SetItemsProcessed(state.iterations() * eventCount);
}
BENCHMARK(BM_LineReader)->Unit(benchmark::kMillisecond);

// 10,000 events of about 100 bytes: 1 MB, read as it would arrive.
// Every run is checked: a reader that dropped or garbled events would look
// faster, so a wrong count or text length fails the benchmark. The rate is
// taken from wall time.
void BM_EventStream(benchmark::State &state)
{
    const QByteArray body = eventStream(eventCount, 65);
    const QList<QByteArray> chunks = chunked(body, state.range(0));
    state.counters["stream_bytes"] = double(body.size());
    for (auto _ : state) {
        const auto [updates, length] = readEvents(chunks);
        if (updates != expectedUpdates || length != expectedContentLength) {
            state.SkipWithError(qPrintable(QStringLiteral("read %1 updates and %2 characters, expected %3 and %4")
                                               .arg(updates).arg(length).arg(expectedUpdates).arg(expectedContentLength)));
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    // items/s = events delivered per second: the keepalive comments among the
    // stream's entries are no events and are not counted.
    state.SetItemsProcessed(state.iterations() * expectedUpdates);
}
BENCHMARK(BM_EventStream)->Arg(networkChunk)->Arg(16 * 1024)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 events of broken JSON, about 1 MB: cut before the closing brace,
// a comma missing between the members, a key without its quotes. Each is
// skipped without a word, so none may reach the handler. The deltas are
// ASCII, or accented letters (about as many bytes, half as many characters).
enum class DeltaText { ascii, accented };

QByteArray brokenEventStream(int events, qsizetype deltaLength, DeltaText text = DeltaText::ascii)
{
    QByteArray body;
    for (int i = 0; i < events; ++i) {
        const QByteArray delta = text == DeltaText::ascii ? QByteArray(deltaLength, 'a' + i % 26)
                                                          : QByteArray("\xC3\xA9").repeated(deltaLength / 2);
        if (i % 3 == 0)
            body += "data: {\"type\":\"content\",\"delta\":\"" + delta + "\"\n\n";
        else if (i % 3 == 1)
            body += "data: {\"type\":\"content\" \"delta\":\"" + delta + "\"}\n\n";
        else
            body += "data: {type:\"content\",\"delta\":\"" + delta + "\"}\n\n";
    }
    return body + "data: [DONE]\n\n";
}

// A plain reader of the same streams, as one would write it with Qt alone:
// the chunks joined, cut at each LF (a CR before it dropped), every "data: "
// line but the last parsed by QJsonDocument, a "content" event's delta
// appended to the text. The updates it reported and the text's length.
std::pair<int, qsizetype> readEventsPlainly(const QList<QByteArray> &chunks)
{
    int updates = 0;
    QString collected;
    QByteArray pending;
    for (const QByteArray &chunk : chunks) {
        pending += chunk;
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; start = end + 1, end = pending.indexOf('\n', start)) {
            QByteArrayView line(pending.constData() + start, end - start);
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.startsWith("data: ") || line == "data: [DONE]")
                continue;
            const QJsonDocument event = QJsonDocument::fromJson(line.sliced(6).toByteArray());
            if (!event.isObject())
                continue;
            const QJsonObject object = event.object();
            const QString type = object.value(QLatin1String("type")).toString();
            if (type == QLatin1String("content"))
                collected += object.value(QLatin1String("delta")).toString();
            if (type == QLatin1String("content") || type == QLatin1String("reasoning"))
                ++updates;
        }
        pending.remove(0, start);
    }
    return {updates, collected.size()};
}

// Our reader against the plain one on the same broken stream, read in turns
// in one run: broken_to_plain is what a stream of broken events costs us
// beside the plain reader, broken_accented_to_plain the same with accented
// deltas. Beside it, our reader on the valid stream of the same size
// (broken_to_valid: a broken event's cost beside one read in full). Every
// reading is checked: none of the broken events may reach a handler.
void BM_BrokenEventStream(benchmark::State &state)
{
    const QList<QByteArray> valid = chunked(eventStream(eventCount, 65), networkChunk);
    const QByteArray brokenBody = brokenEventStream(eventCount, 65);
    const QList<QByteArray> broken = chunked(brokenBody, networkChunk);
    const QList<QByteArray> accented = chunked(brokenEventStream(eventCount, 65, DeltaText::accented), networkChunk);
    std::vector<double> validTimes, brokenTimes, besidePlainTimes, plainTimes, accentedTimes, plainAccentedTimes;
    std::pair<int, qsizetype> validRead, brokenRead, plainRead, accentedRead, plainAccentedRead;
    // The plain reader reads what ours reads: a reader that skipped the work
    // would look fast on any stream.
    if (readEventsPlainly(valid) != std::pair(expectedUpdates, expectedContentLength)) {
        state.SkipWithError("the plain reader misread the valid stream");
        return;
    }
    for (auto _ : state) {
        for (std::size_t round = 0; round < 10; ++round) {
            bench::timeInTurn(
                round, [&] { brokenRead = readEvents(broken); }, [&] { plainRead = readEventsPlainly(broken); },
                besidePlainTimes, plainTimes);
            bench::timeInTurn(
                round, [&] { validRead = readEvents(valid); }, [&] { brokenRead = readEvents(broken); }, validTimes, brokenTimes);
            bench::timeInTurn(
                round, [&] { accentedRead = readEvents(accented); },
                [&] { plainAccentedRead = readEventsPlainly(accented); }, accentedTimes, plainAccentedTimes);
        }
    }
    const std::pair nothing(0, qsizetype(0));
    if (validRead != std::pair(expectedUpdates, expectedContentLength) || brokenRead != nothing || plainRead != nothing
        || accentedRead != nothing || plainAccentedRead != nothing) {
        state.SkipWithError(qPrintable(QStringLiteral("read %1 updates of the valid stream, %2 of the broken one, %3 plainly, "
                                                      "%4 and %5 plainly of the accented one")
                                           .arg(validRead.first).arg(brokenRead.first).arg(plainRead.first)
                                           .arg(accentedRead.first).arg(plainAccentedRead.first)));
        return;
    }
    state.counters["stream_bytes"] = double(brokenBody.size());
    state.counters["broken_ms"] = bench::median(besidePlainTimes);
    state.counters["plain_broken_ms"] = bench::median(plainTimes);
    state.counters["broken_to_plain"] = bench::median(besidePlainTimes) / bench::median(plainTimes);
    state.counters["broken_accented_ms"] = bench::median(accentedTimes);
    state.counters["plain_broken_accented_ms"] = bench::median(plainAccentedTimes);
    state.counters["broken_accented_to_plain"] = bench::median(accentedTimes) / bench::median(plainAccentedTimes);
    state.counters["valid_ms"] = bench::median(validTimes);
    state.counters["broken_to_valid"] = bench::median(brokenTimes) / bench::median(validTimes);
}
BENCHMARK(BM_BrokenEventStream)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Collecting N content deltas: the time per event must not grow with N.
void BM_CollectedTextGrowth(benchmark::State &state)
{
    const int events = int(state.range(0));
    const QByteArray body = eventStream(events, 40);
    const QList<QByteArray> chunks = chunked(body, networkChunk);
    for (auto _ : state) {
        CloudStreamReader reader;
        for (const QByteArray &chunk : chunks)
            reader.feed(chunk);
        reader.finish();
        benchmark::DoNotOptimize(reader.collectedContent().size());
    }
    state.SetComplexityN(events);
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_CollectedTextGrowth)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The cost per content event at 65,536 and at 262,144 events, the two sizes
// taking turns; fails when the larger costs more than 1.5 times as much per
// event (growing the text by copying would make it grow with the size).
void BM_CollectedTextFlatCost(benchmark::State &state)
{
    const auto chunksOf = [](int events) { return chunked(eventStream(events, 40), networkChunk); };
    const QList<QByteArray> small = chunksOf(1 << 16);
    const QList<QByteArray> large = chunksOf(1 << 18);
    const auto read = [](const QList<QByteArray> &chunks) {
        CloudStreamReader reader;
        for (const QByteArray &chunk : chunks)
            reader.feed(chunk);
        reader.finish();
        benchmark::DoNotOptimize(reader.collectedContent().size());
    };
    std::vector<double> smallTimes, largeTimes;
    for (auto _ : state) {
        for (std::size_t round = 0; round < 6; ++round)
            bench::timeInTurn(round, [&] { read(small); }, [&] { read(large); }, smallTimes, largeTimes);
    }
    const double smallCost = bench::median(smallTimes) * 1e6 / (1 << 16);
    const double largeCost = bench::median(largeTimes) * 1e6 / (1 << 18);
    const double ratio = largeCost / smallCost;
    state.counters["ns_per_event_65k"] = smallCost;
    state.counters["ns_per_event_262k"] = largeCost;
    state.counters["growth"] = ratio;
    if (ratio > 1.5)
        state.SkipWithError(qPrintable(QStringLiteral("the cost per event grew %1 times").arg(ratio)));
}
BENCHMARK(BM_CollectedTextFlatCost)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
