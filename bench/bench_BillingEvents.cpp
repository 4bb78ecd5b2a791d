// The usage dashboard's work per fetch: decoding a reply of 20,000 events,
// putting them newest first, summing the totals once and rebuilding the list
// (laid out and drawn once, as on screen).
#include "bench/WidgetBenchmarkMain.h"
#include "Doveraz/Account/EventRowDelegate.h"
#include "Doveraz/Account/LLMRequestEvent.h"
#include "Doveraz/Account/LLMRequestEventListModel.h"
#include "Doveraz/Account/LLMUsageTotals.h"

#include <QApplication>
#include <QListView>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace doveraz;

namespace {

QByteArray reply(int count)
{
    QByteArray json = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            json += ',';
        json += QStringLiteral(R"({"id":"%1","model":"gemini-3.1-pro-preview","tokenCount":%2,"totalCost":%3,)"
                               R"("summary":"Summarise the file %4 and list its public functions","status":"%5",)"
                               R"("createdAt":"2025-03-01T10:%6:00Z"})")
                    .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                    .arg(100 + i)
                    .arg(i % 50)
                    .arg(i)
                    .arg(i % 9 ? QStringLiteral("success") : QStringLiteral("FAILED"))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .toUtf8();
    }
    return json + "]";
}

// The dashboard's list, as on screen.
struct ShownList
{
    LLMRequestEventListModel model;
    QListView list;

    ShownList()
    {
        list.setModel(&model);
        list.setItemDelegate(new EventRowDelegate(&list));
        list.setUniformItemSizes(true);
        list.resize(800, 400);
    }
    // What the GUI thread does with a decoded reply: newest first, the
    // totals, the model's reset and the list drawn once.
    void show(const QList<LLMRequestEvent> &received)
    {
        const QList<LLMRequestEvent> events(received.rbegin(), received.rend());
        const auto totals = LLMUsageTotals::of(events);
        benchmark::DoNotOptimize(totals);
        model.setEvents(events);
        benchmark::DoNotOptimize(list.grab());
    }
};

void BM_DecodeAndRebuildList(benchmark::State &state)
{
    const QByteArray json = reply(int(state.range(0)));
    ShownList shown;
    for (auto _ : state)
        shown.show(decodeJsonText<QList<LLMRequestEvent>>(json));
    state.counters["events"] = double(state.range(0));
}
BENCHMARK(BM_DecodeAndRebuildList)->Arg(20000)->Unit(benchmark::kMillisecond);

// The GUI thread's turn once the decoded list is handed over (the decode runs
// off it): the newest-first copy, the totals, the model's reset and the list
// drawn once.
void BM_GuiTurnAfterDecode(benchmark::State &state)
{
    const QList<LLMRequestEvent> received = decodeJsonText<QList<LLMRequestEvent>>(reply(int(state.range(0))));
    ShownList shown;
    for (auto _ : state)
        shown.show(received);
    state.counters["events"] = double(state.range(0));
}
BENCHMARK(BM_GuiTurnAfterDecode)->Arg(20000)->Unit(benchmark::kMillisecond);

// The decoding alone, to tell it from the list's share.
void BM_DecodeOnly(benchmark::State &state)
{
    const QByteArray json = reply(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJsonText<QList<LLMRequestEvent>>(json));
}
BENCHMARK(BM_DecodeOnly)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
