// The website sheet's reasoning log on the GUI thread, run by hand:
//   - Deltas/N: N reasoning deltas of 20 characters applied to a sheet that
//     is generating (its log shown), the window laid out and painted after
//     every 50 deltas as the event loop would between network reads. Time per
//     delta should stay flat as N grows.
//   - Stream/N: the same deltas streamed by the loopback backend through the
//     real request, until the last one is in the log; reports the longest the
//     event loop went without turning. The backend sends the events in
//     pieces of 50 a millisecond apart, as a model streams them.
// HOME and the XDG folders point at a temporary folder, so Documents is scratch.
#include "Doveraz/Generators/CreateHTMLWebsite.h"
#include "Doveraz/Generators/StreamLogView.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"

#include "bench/StallMeter.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <memory>

using namespace doveraz;
using namespace std::chrono_literals;
using doveraz::bench::StallMeter;

namespace {

constexpr int deltaLength = 20;
constexpr int deltasPerFrame = 50;

// A backend per run: stopping it cuts the stream held open for that run.
std::unique_ptr<test::TestBackend> startBackend()
{
    auto server = std::make_unique<test::TestBackend>();
    server->start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), server->baseUrl());
    CloudLLMService::resetBaseURLForTesting();
    return server;
}

// Prose-like pieces: words and spaces, a line break now and then.
QString delta(int index)
{
    QString text = QStringLiteral("step %1 of the page ").arg(index % 1000, 3, 10, QLatin1Char('0'));
    text.truncate(deltaLength);
    if (index % 12 == 11)
        text[deltaLength - 1] = QLatin1Char('\n');
    return text;
}

// A sheet that is generating: its request waits on a stream that stays open.
std::unique_ptr<CreateHTMLWebsite> generatingSheet(test::TestBackend &server, int run, const test::BackendReply &reply)
{
    server.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"), reply);
    auto sheet = std::make_unique<CreateHTMLWebsite>([](const QUrl &) {});
    sheet->show();
    sheet->findChild<QLineEdit *>(QStringLiteral("projectNameField"))->setText(QStringLiteral("Bench %1").arg(run));
    sheet->findChild<QPushButton *>(QStringLiteral("createProjectButton"))->click();
    QApplication::processEvents();
    return sheet;
}

// Ends a run: the sheet first (it drops its request), then the backend and the run's folder.
void endRun(std::unique_ptr<CreateHTMLWebsite> &sheet, std::unique_ptr<test::TestBackend> &server)
{
    sheet.reset();
    server.reset();
    QDir(QDir::homePath() + QStringLiteral("/Documents")).removeRecursively();
}

// Microseconds of the run per delta.
benchmark::Counter perDelta(int count)
{
    return benchmark::Counter(double(count) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert
                                                        | benchmark::Counter::kIsIterationInvariant);
}

void Deltas(benchmark::State &state)
{
    const int count = int(state.range(0));
    QList<CloudStreamEventKind> updates;
    for (int i = 0; i < count; ++i)
        updates.append(CloudStreamEventKind::reasoning(delta(i)));
    static int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const test::BackendReply held = test::BackendReply::stream({{test::sseEvent("[DONE]"), 600s}});
        std::unique_ptr<test::TestBackend> server = startBackend();
        std::unique_ptr<CreateHTMLWebsite> sheet = generatingSheet(*server, ++run, held);
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            sheet->applyStreamUpdate(updates[i]);
            if (i % deltasPerFrame == deltasPerFrame - 1)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        state.PauseTiming();
        if (sheet->streamReasoning().size() != count * deltaLength)
            state.SkipWithError("the log lost text");
        endRun(sheet, server);
        state.ResumeTiming();
    }
    state.counters["per_delta_us"] = perDelta(count);
}

void Stream(benchmark::State &state)
{
    const int count = int(state.range(0));
    QList<QByteArray> events;
    for (int i = 0; i < count; ++i)
        events.append(test::llmEvent("reasoning", "delta", delta(i)));
    // Held open after the deltas, so the sheet stays as it is while measured.
    // Cut into network reads of a frame's worth of events each.
    QByteArray body;
    QList<qsizetype> cuts;
    for (int i = 0; i < count; ++i) {
        body += events[i];
        if (i % deltasPerFrame == deltasPerFrame - 1 && i + 1 < count)
            cuts.append(body.size());
    }
    static int run = 0;
    double longest = 0;
    for (auto _ : state) {
        QList<test::BackendChunk> held = test::chunksAt(body, cuts, 5ms);
        held.append({test::sseEvent("[DONE]"), 600s});
        state.PauseTiming();
        std::unique_ptr<test::TestBackend> server = startBackend();
        state.ResumeTiming();
        StallMeter meter;
        std::unique_ptr<CreateHTMLWebsite> sheet = generatingSheet(*server, ++run, test::BackendReply::stream(held));
        StreamLogView *log = sheet->findChild<StreamLogView *>(QStringLiteral("streamLog"));
        const qsizetype expected = qsizetype(count) * deltaLength;
        while (sheet->isCreating() && log->document()->characterCount() - 1 < expected)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!sheet->isCreating())
            state.SkipWithError("the request failed");
        longest = std::max(longest, meter.longestMillis());
        state.PauseTiming();
        endRun(sheet, server);
        state.ResumeTiming();
    }
    state.counters["per_delta_us"] = perDelta(count);
    state.counters["longest_stall_ms"] = longest;
}

BENCHMARK(Deltas)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Stream)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::setApplicationIdentity();
    ViewAnimation::setEnabled(false);
    auto store = std::make_shared<InMemoryCredentialStore>();
    test::waitFor(store->write(QStringLiteral("authToken"), QStringLiteral("bench-token")));
    CredentialStore::setShared(store);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
