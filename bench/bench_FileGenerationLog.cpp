// The file-creation sheet's log on the GUI thread: a stream of reasoning and
// content deltas (every fourth reasoning step ends in "...", which the next
// step takes back) applied one by one as fast as they come, with the event
// loop run after each, so the log's timed hand-overs to the view are counted.
// The time per delta should not grow with the log: compare the per-delta
// figure across the stream lengths.

#include "Doveraz/Generators/FileGenerationLog.h"
#include "Doveraz/Generators/FileGenerationRun.h"
#include "Doveraz/Generators/StreamLogView.h"
#include "WidgetBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QList>

using namespace doveraz;

namespace {

QList<CloudStreamEventKind> mixedDeltas(int count)
{
    QList<CloudStreamEventKind> deltas;
    deltas.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            deltas.append(CloudStreamEventKind::reasoning(i % 8 == 0 ? QStringLiteral("Weighing the header...")
                                                                     : QStringLiteral(" reading the context ")));
        else
            deltas.append(CloudStreamEventKind::content(i % 10 == 1 ? QStringLiteral("\\n  }\\n")
                                                                    : QStringLiteral("let value = 42; ")));
    }
    return deltas;
}

void applyDeltas(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QList<CloudStreamEventKind> deltas = mixedDeltas(count);
    for (auto _ : state) {
        state.PauseTiming();
        StreamLogView view;
        view.resize(540, 420);
        view.show();
        FileGenerationLog log(&view);
        state.ResumeTiming();
        for (const CloudStreamEventKind &delta : deltas) {
            FileGenerationRun::applyStreamUpdate(log, delta);
            QCoreApplication::processEvents();
        }
        log.flush();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.document());
    }
    // Seconds per delta.
    state.counters["per_delta"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(applyDeltas)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

DOVERAZ_WIDGET_BENCHMARK_MAIN();
