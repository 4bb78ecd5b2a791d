// The chat transcript on the GUI thread: a streamed status update over a long
// transcript, the build of large replies, a cached text against a build, and
// the first frame of a 500-row transcript and every turn until it is fully
// rendered.

#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Views/AIProcessingView.h"
#include "Doveraz/Chat/Views/Bubble.h"
#include "Doveraz/Chat/Views/FancyTextRenderingView.h"
#include "Doveraz/Chat/Views/MarkdownDocumentBuilder.h"
#include "Doveraz/Chat/Views/MarkdownViewCache.h"
#include "Doveraz/Chat/Views/MessageListContainer.h"
#include "Doveraz/Chat/Views/MessageRow.h"
#include "Platform/UI/ViewAnimation.h"
#include "bench/ThreadClock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QThread>
#include <QTextDocument>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <vector>

using namespace doveraz;

using doveraz::bench::threadCpuNanos;

namespace {

constexpr int transcriptLength = 500;

void runBuilds()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

QList<Message> transcript(const QString &salt)
{
    QList<Message> messages;
    for (int i = 0; i < transcriptLength; ++i) {
        const QString text = i % 2 == 0
            ? QStringLiteral("Question %1 (%2): what does `Orchard.swift` do?").arg(i).arg(salt)
            : QStringLiteral("## Answer %1 (%2)\n\nIt plans the **picking rounds**:\n\n```swift\nlet rounds = plan(%1)\n```\n\n"
                             "| Tree | Round |\n|---|---|\n| apple | %1 |\n")
                  .arg(i)
                  .arg(salt);
        messages.append(Message::text(i % 2 == 0, text));
    }
    return messages;
}

// A reply of about `bytes` with 50 code blocks and 10 tables among paragraphs.
QString largeReply(int bytes)
{
    const QString paragraph = QStringLiteral(
        "The harvest planner reads **every orchard** and splits the trees into rounds; each round is a list of "
        "`Tree` values with their *expected yield*, sorted by [ripeness](https://example.com/ripeness).\n\n");
    const QString code = QStringLiteral("```swift\nfunc plan(_ trees: [Tree]) -> [Round] {\n    trees.sorted { $0.ripeness > $1.ripeness }\n"
                                        "        .chunked(into: 12)\n        .map(Round.init)\n}\n```\n\n");
    const QString table = QStringLiteral("| Tree | Yield | Round |\n|------|------:|-------|\n| apple | 120 | 1 |\n| pear | 80 | 2 |\n"
                                         "| plum | 45 | 2 |\n| cherry | 30 | 3 |\n\n");
    const int fixed = 50 * int(code.size()) + 10 * int(table.size());
    const int paragraphs = std::max(0, (bytes - fixed) / int(paragraph.size()));
    QString text;
    int codes = 0;
    int tables = 0;
    const int places = std::max(paragraphs, 60);
    for (int i = 0; i < places; ++i) {
        if (i < paragraphs)
            text += paragraph;
        // Spread the blocks and tables evenly through the text.
        while (codes < 50 && codes * places <= i * 50) {
            text += code;
            ++codes;
        }
        while (tables < 10 && tables * places <= i * 10) {
            text += table;
            ++tables;
        }
    }
    while (codes++ < 50)
        text += code;
    while (tables++ < 10)
        text += table;
    return text;
}

struct Timings
{
    std::vector<double> ms;

    void add(qint64 nanoseconds) { ms.push_back(nanoseconds / 1e6); }
    double percentile(double p)
    {
        if (ms.empty())
            return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, size_t(p * (ms.size() - 1) + 0.5))];
    }
};

// Wall and CPU time of whole turns of the GUI thread.
struct TurnClock
{
    Timings wall;
    Timings cpu;

    template<typename Turn>
    void time(Turn &&turn)
    {
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuAtStart = threadCpuNanos();
        turn();
        cpu.add(threadCpuNanos() - cpuAtStart);
        wall.add(timer.nsecsElapsed());
    }
};

// The transcript's inputs, with the values its bindings read.
struct Transcript
{
    QString composed;
    bool autoSelect = false;
    int depth = 15;
    MessageListContainer::Inputs inputs;

    Transcript()
    {
        inputs.messages = transcript(QUuid::createUuid().toString());
        inputs.composedMessage = Binding<QString>::to(&composed);
        inputs.autoFileSelectionEnabled = Binding<bool>::to(&autoSelect);
        inputs.autoFileSelectionDepth = Binding<int>::to(&depth);
    }
};

// Whether every message has its row and every text its rendered view, from
// the counts of rows made and texts built since the transcript was made.
bool fullyRendered(int rowsAtStart, int buildsAtStart)
{
    return workCounts::of(CountedWork::messageRows) - rowsAtStart >= transcriptLength
        && workCounts::of(CountedWork::fancyTextBuilds) - buildsAtStart >= transcriptLength;
}

// What the transcript shows once it is done: one row per message in order,
// every text rendered, the view at the bottom. Returns the rendered text's
// length, or an error.
std::optional<QString> checkTranscript(MessageListContainer &list, const QList<Message> &messages, qint64 *renderedLength)
{
    const QList<MessageRow *> rows = list.findChildren<MessageRow *>(QStringLiteral("messageRow"));
    if (rows.size() != messages.size())
        return QStringLiteral("%1 rows for %2 messages").arg(rows.size()).arg(messages.size());
    *renderedLength = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i]->message() != messages[i])
            return QStringLiteral("row %1 shows another message").arg(i);
        auto *bubble = rows[i]->findChild<Bubble *>(QStringLiteral("messageBubble"));
        if (!bubble || bubble->textView()->isShowingPlaceholder() || !bubble->textView()->textView())
            return QStringLiteral("row %1 is not rendered").arg(i);
        if (!rows[i]->isVisible())
            return QStringLiteral("row %1 is hidden").arg(i);
        *renderedLength += bubble->textView()->textView()->document()->characterCount();
    }
    QScrollBar *bar = list.findChild<QScrollArea *>(QStringLiteral("messageTranscript"))->verticalScrollBar();
    if (bar->maximum() == 0 || bar->value() != bar->maximum())
        return QStringLiteral("scrolled to %1 of %2").arg(bar->value()).arg(bar->maximum());
    return std::nullopt;
}

// Turns the event loop until the transcript is fully rendered, and a few
// turns after for the layout and paint that follow. Returns false when it
// does not get there in time.
bool turnUntilRendered(TurnClock &turns, int rowsAtStart, int buildsAtStart)
{
    QElapsedTimer limit;
    limit.start();
    int after = 0;
    while (after < 3) {
        if (limit.elapsed() > 120000)
            return false;
        turns.time([] { QCoreApplication::processEvents(); });
        if (fullyRendered(rowsAtStart, buildsAtStart))
            ++after;
    }
    return true;
}

// One streamed update: the banner's text grows by one delta (20 KB in 2,000
// deltas) over a 500-message transcript. Each update is timed as a whole
// turn of the GUI thread: the render, the layout, the banner's repaint and
// the event loop run after it, where a throttled render or any other work
// the update queued is done. Arg 0: the transcript is fully rendered before
// the reply streams; arg 1: the reply streams from the transcript's first
// frame on, while its rows and texts are still being built.
void BM_StreamedStatusUpdate(benchmark::State &state)
{
    const bool whileBuilding = state.range(0) == 1;
    Transcript data;
    data.autoSelect = true;
    MessageListContainer::Inputs &inputs = data.inputs;
    const quint64 rowsAtStart = workCounts::of(CountedWork::messageRows);
    const quint64 buildsAtStart = workCounts::of(CountedWork::fancyTextBuilds);
    MessageListContainer list(inputs);
    list.resize(480, 800);
    list.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    TurnClock untimed;
    if (!whileBuilding && !turnUntilRendered(untimed, rowsAtStart, buildsAtStart)) {
        state.SkipWithError("the transcript was not rendered in two minutes");
        return;
    }
    auto *banner = list.findChild<AIProcessingView *>(QStringLiteral("aiProcessingView"));
    inputs.isProcessingAI = true;
    const quint64 rowsBeforeStreaming = workCounts::of(CountedWork::messageRows);

    TurnClock turns;
    QString status;
    for (auto _ : state) {
        status.clear();
        for (int i = 0; i < 2000; ++i) {
            status += i % 40 == 39 ? QStringLiteral("**Step.**\n\n") : QStringLiteral("reasoning ");
            inputs.streamReasoningText = status;
            turns.time([&] {
                list.render(inputs);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                banner->repaint();
                // Between fragments the event loop runs, and with it a due render.
                QCoreApplication::processEvents();
            });
        }
    }
    // What the streaming showed: the whole status, and (built meanwhile or
    // not) no row made for it.
    if (banner->shownText() != status)
        state.SkipWithError("the banner does not show the streamed status");
    if (!whileBuilding && workCounts::of(CountedWork::messageRows) != rowsBeforeStreaming)
        state.SkipWithError("the streamed status built rows");
    if (whileBuilding && !turnUntilRendered(untimed, rowsAtStart, buildsAtStart))
        state.SkipWithError("the transcript was not rendered in two minutes");
    inputs.isProcessingAI = false;
    list.render(inputs);
    turnUntilRendered(untimed, rowsAtStart, buildsAtStart);
    qint64 renderedLength = 0;
    if (const auto error = checkTranscript(list, inputs.messages, &renderedLength))
        state.SkipWithError(qPrintable(*error));
    state.counters["status_chars"] = double(status.size());
    state.counters["rendered_chars"] = double(renderedLength);
    state.counters["turns"] = double(turns.wall.ms.size());
    state.counters["median_ms"] = turns.wall.percentile(0.5);
    state.counters["p95_ms"] = turns.wall.percentile(0.95);
    state.counters["max_ms"] = turns.wall.percentile(1.0);
    state.counters["max_cpu_ms"] = turns.cpu.percentile(1.0);
}
BENCHMARK(BM_StreamedStatusUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// One render of the banner's status as it grows to 20 KB, paid at most 30
// times a second.
void BM_BannerRender(benchmark::State &state)
{
    QString status;
    while (status.size() < state.range(0) * 1024)
        status += status.size() % 400 < 10 ? QStringLiteral("**Step.**\n\n") : QStringLiteral("reasoning ");
    AIProcessingView banner({});
    banner.resize(460, 120);
    banner.show();
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        QThread::msleep(35); // past the render interval, so the next text renders at once
        QElapsedTimer timer;
        timer.start();
        banner.setText(status + QString::number(++i));
        banner.repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_BannerRender)->Arg(2)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_BuildReply(benchmark::State &state)
{
    const QString reply = largeReply(int(state.range(0)) * 1024);
    for (auto _ : state) {
        auto document = MarkdownDocumentBuilder::build(reply, QApplication::font(), false);
        benchmark::DoNotOptimize(document.get());
    }
    state.counters["bytes"] = double(reply.toUtf8().size());
}
BENCHMARK(BM_BuildReply)->Arg(5)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// A view of a new 50 KB reply, built, against a view of one already cached.
void BM_ViewOfNewReply(benchmark::State &state)
{
    const QString reply = largeReply(50 * 1024);
    for (auto _ : state) {
        FancyTextRenderingView view(reply + QUuid::createUuid().toString(), true, {});
        runBuilds();
        benchmark::DoNotOptimize(view.textView());
    }
}
BENCHMARK(BM_ViewOfNewReply)->Unit(benchmark::kMillisecond);

void BM_ViewOfCachedReply(benchmark::State &state)
{
    const QString reply = largeReply(50 * 1024) + QUuid::createUuid().toString();
    {
        FancyTextRenderingView first(reply, true, {});
        runBuilds();
    }
    for (auto _ : state) {
        FancyTextRenderingView view(reply, true, {});
        if (view.isShowingPlaceholder())
            state.SkipWithError("the reply was not cached");
        benchmark::DoNotOptimize(view.textView());
    }
}
BENCHMARK(BM_ViewOfCachedReply)->Unit(benchmark::kMillisecond);

// A 500-row transcript of texts not seen before: the first frame (made,
// laid out and drawn, placeholders only), then every turn of the event loop
// until each message has its row and each text is rendered, timed one by
// one: the longest is the longest the window is held while the rest renders.
void BM_TranscriptFrames(benchmark::State &state)
{
    Timings first;
    Timings firstCpu;
    Timings full;
    TurnClock turns;
    double firstFrameRows = 0;
    qint64 renderedLength = 0;
    for (auto _ : state) {
        Transcript data;
        const quint64 rowsAtStart = workCounts::of(CountedWork::messageRows);
        const quint64 buildsAtStart = workCounts::of(CountedWork::fancyTextBuilds);
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuAtStart = threadCpuNanos();
        MessageListContainer list(data.inputs);
        list.resize(480, 800);
        list.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        benchmark::DoNotOptimize(list.grab());
        first.add(timer.nsecsElapsed());
        firstCpu.add(threadCpuNanos() - cpuAtStart);
        firstFrameRows = workCounts::of(CountedWork::messageRows) - rowsAtStart;
        if (!turnUntilRendered(turns, rowsAtStart, buildsAtStart)) {
            state.SkipWithError("the transcript was not rendered in two minutes");
            return;
        }
        full.add(timer.nsecsElapsed());
        state.PauseTiming();
        if (const auto error = checkTranscript(list, data.inputs.messages, &renderedLength)) {
            state.SkipWithError(qPrintable(*error));
            return;
        }
        state.ResumeTiming();
    }
    state.counters["first_frame_ms"] = first.percentile(0.5);
    state.counters["first_frame_cpu_ms"] = firstCpu.percentile(0.5);
    state.counters["first_frame_rows"] = firstFrameRows;
    state.counters["fully_rendered_ms"] = full.percentile(0.5);
    state.counters["turns"] = double(turns.wall.ms.size()) / double(state.iterations());
    state.counters["longest_turn_ms"] = turns.wall.percentile(1.0);
    state.counters["longest_turn_cpu_ms"] = turns.cpu.percentile(1.0);
    state.counters["p95_turn_ms"] = turns.wall.percentile(0.95);
    state.counters["rendered_chars"] = double(renderedLength);
}
BENCHMARK(BM_TranscriptFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ViewAnimation::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
