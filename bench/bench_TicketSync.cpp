// A server ticket list of 1,000 tickets with 5 diffs each: decoding it, the
// first merge into a store file (with its save), and the re-merge of the same
// list, which must write nothing. Counters: rows written per merge.
//
// The poll rows run the service's real fetch against the local test backend,
// the service on this (the GUI) thread, and report the longest turn of its
// event loop over all iterations: the most GUI-thread CPU time between two
// turns (longestTurnCpuMs, which the machine's load does not inflate) and
// the longest gap by the clock (longestTurnMs).
#include "Doveraz/App/BackendURL.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Tickets/TicketDTO.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"
#include "bench/StallMeter.h"
#include "bench/IsolatedApplication.h"
#include "support/TestBackend.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace doveraz;

namespace {

constexpr int ticketCount = 1000;
constexpr int diffsPerTicket = 5;

void ensureApplication()
{
    static const bool made = [] {
        bench::makeIsolatedApplication("bench_TicketSync");
        // Completed tickets are never queued, so no upload follows a merge.
        UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
        return true;
    }();
    Q_UNUSED(made);
}

const QUuid &projectId()
{
    static const QUuid id = QUuid::createUuid();
    return id;
}

// About 2 MB of JSON: every field, half the diffs with ids.
const QByteArray &serverList()
{
    static const QByteArray text = [] {
        Json list = Json::array();
        const std::string changes(300, '+');
        for (int t = 0; t < ticketCount; ++t) {
            Json diffs = Json::array();
            for (int d = 0; d < diffsPerTicket; ++d) {
                Json diff{{"filename", "Sources/File" + std::to_string(d) + ".swift"},
                          {"status", "Modified"},
                          {"changes", "@@ -1 +1 @@ ticket " + std::to_string(t) + "\n" + changes}};
                if (d % 2 == 0)
                    diff["id"] = uuidText(QUuid::createUuid()).toStdString();
                diffs.push_back(diff);
            }
            list.push_back({{"id", uuidText(QUuid::createUuid()).toStdString()},
                            {"projectId", uuidText(projectId()).toStdString()},
                            {"title", "Ticket " + std::to_string(t)},
                            {"summary", "Make the app do thing " + std::to_string(t)},
                            {"creator", uuidText(QUuid::createUuid()).toStdString()},
                            {"assignee", uuidText(QUuid::createUuid()).toStdString()},
                            {"status", "Completed"},
                            {"mainFile", "file:///bench/project/Sources/Main" + std::to_string(t) + ".swift"},
                            {"associatedFiles", {"file:///bench/project/Sources/A.swift", "file:///bench/project/Sources/B.swift"}},
                            {"completionSummary", "Done"},
                            {"gitDiff", diffs}});
        }
        return writeJson(list);
    }();
    return text;
}

struct Store
{
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(dir->filePath("store.sqlite"));
    std::unique_ptr<ModelContext> context = std::make_unique<ModelContext>(*container);
    std::unique_ptr<TicketChangeLedger> ledger = std::make_unique<TicketChangeLedger>(*context);
    Project *project = nullptr;
    int rowsWritten = 0;

    Store()
    {
        project = new Project(projectId(), "bench", "file:///bench/project/");
        context->insert(project);
        context->save();
        QObject::connect(context.get(), &ModelContext::didSave, [this](const StoreChanges &changes) {
            for (const auto *rows : {&changes.inserted, &changes.updated, &changes.deleted}) {
                for (const QSet<qint64> &set : *rows)
                    rowsWritten += int(set.size());
            }
        });
    }
    ~Store()
    {
        ledger.reset();
        context.reset();
        container.reset();
    }
};

// The test backend serving serverList() as the project's ticket list; the
// setting that services made from now on read as their base URL.
test::TestBackend &backend()
{
    static test::TestBackend *server = [] {
        ensureApplication();
        auto *made = new test::TestBackend;
        made->start();
        made->setReply(QStringLiteral("GET"), QStringLiteral("projects/{projectId}/tickets"), 200, serverList());
        UserDefaults::standard().setValue(BackendURL::settingKey, made->baseUrl());
        return made;
    }();
    return *server;
}

// The longest turns over all the polls it measured.
struct PollTurns
{
    double longestCpu = 0;
    double longest = 0;
    double wallMs = 0;        // from the request to the end of the merge, added up
    double longestReadCpu = 0;
    double longestPollCpu = 0;   // longestCpu up to the merge's end, without the read
    int polls = 0;

    // One poll of the project's list, measured from the request to the end
    // of the merge, then `read` in a turn of its own, as a shown board reads
    // the project's tickets after a poll.
    void poll(AgileTicketService &service, const std::function<void()> &read = {})
    {
        bench::StallMeter meter;
        QElapsedTimer wall;
        wall.start();
        test::waitFor(service.fetchTickets(projectId()));
        wallMs += wall.nsecsElapsed() / 1e6;
        ++polls;
        longestPollCpu = std::max(longestPollCpu, meter.longestCpuMillis());
        if (read) {
            const double before = bench::threadCpuMillis();
            read();
            longestReadCpu = std::max(longestReadCpu, bench::threadCpuMillis() - before);
        }
        meter.stop();
        longestCpu = std::max(longestCpu, meter.longestCpuMillis());
        longest = std::max(longest, meter.longestMillis());
    }
    void report(benchmark::State &state) const
    {
        state.counters["longestTurnCpuMs"] = longestCpu;
        state.counters["longestTurnMs"] = longest;
        state.counters["pollWallMs"] = polls ? wallMs / polls : 0;
    }
};

// The ticket and diff rows the store holds.
int storedRows(ModelContext &context)
{
    const QStringList id{QStringLiteral("id")};
    return int(context.fetchValues(AgileTicket::schema(), {}, id).size()
               + context.fetchValues(GitDiff::schema(), {}, id).size());
}

// A project's first poll: every ticket is new and written. The first read
// of the project's tickets after it is measured too (firstReadCpuMs), in a
// turn of its own within the meter. rowsStored: the ticket and diff rows in
// the store after the poll; rowsWritten: those the service's context wrote.
void BM_PollFirst(benchmark::State &state)
{
    backend();
    PollTurns turns;
    int rows = 0;
    int stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Store>();
        auto service = std::make_unique<AgileTicketService>(*store->ledger);
        state.ResumeTiming();

        qsizetype read = 0;
        turns.poll(*service, [&] { read = store->project->tickets().size(); });

        state.PauseTiming();
        rows = store->rowsWritten;
        stored = storedRows(*store->context);
        if (read != ticketCount || stored != ticketCount * (1 + diffsPerTicket))
            state.SkipWithError("the poll did not merge the list");
        service.reset();
        store.reset();
        state.ResumeTiming();
    }
    turns.report(state);
    state.counters["firstReadCpuMs"] = turns.longestReadCpu;
    state.counters["pollTurnCpuMs"] = turns.longestPollCpu;
    state.counters["rowsWritten"] = rows;
    state.counters["rowsStored"] = stored;
}
BENCHMARK(BM_PollFirst)->Unit(benchmark::kMillisecond)->Iterations(5);

// Reads every ticket of the project with its diffs into the context, as a
// shown board does.
qsizetype readTickets(Project &project)
{
    qsizetype diffs = 0;
    for (AgileTicket *ticket : project.tickets())
        diffs += ticket->gitDiff().size();
    return diffs;
}

// Every later poll of an unchanged list: nothing is written. firstPollRows:
// the ticket and diff rows the first poll stored.
void BM_PollUnchanged(benchmark::State &state)
{
    backend();
    Store store;
    AgileTicketService service(*store.ledger);
    test::waitFor(service.fetchTickets(projectId()));
    const int firstRows = storedRows(*store.context);
    // The first poll's tickets were written on the ticket writer's thread,
    // and the context has not read them: the second poll's hold is
    // secondPollTurnCpuMs. The measured polls find them read, with their
    // diffs, as a shown board leaves them.
    PollTurns second;
    second.poll(service);
    if (readTickets(*store.project) != ticketCount * diffsPerTicket)
        state.SkipWithError("the first poll did not store the list");
    const int writtenBefore = store.rowsWritten;
    PollTurns turns;
    for (auto _ : state)
        turns.poll(service);
    turns.report(state);
    state.counters["firstPollRows"] = firstRows;
    state.counters["secondPollTurnCpuMs"] = second.longestCpu;
    // Rows written by the measured polls, on either thread.
    state.counters["pollRows"] = store.rowsWritten - writtenBefore + storedRows(*store.context) - firstRows;
    if (store.project->tickets().size() != ticketCount)
        state.SkipWithError("the poll did not merge the list");
}
BENCHMARK(BM_PollUnchanged)->Unit(benchmark::kMillisecond);

// The first poll after a start: the list is stored, and each iteration
// polls it from a main context (with its ledger and service) made afresh on
// the same store, which has read none of its tickets.
void BM_PollAfterRestart(benchmark::State &state)
{
    backend();
    Store store;
    {
        AgileTicketService first(*store.ledger);
        test::waitFor(first.fetchTickets(projectId()));
    }
    const int firstRows = storedRows(*store.context);
    PollTurns turns;
    int written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.ledger.reset();
        store.context.reset();
        auto context = std::make_unique<ModelContext>(*store.container);
        QObject::connect(context.get(), &ModelContext::didSave,
                         [&written](const StoreChanges &) { ++written; });
        store.context = std::move(context);
        store.ledger = std::make_unique<TicketChangeLedger>(*store.context);
        auto service = std::make_unique<AgileTicketService>(*store.ledger);
        state.ResumeTiming();

        turns.poll(*service);

        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
    turns.report(state);
    state.counters["savesAfterRestart"] = written;
    if (storedRows(*store.context) != firstRows || firstRows != ticketCount * (1 + diffsPerTicket))
        state.SkipWithError("the poll did not keep the list");
}
BENCHMARK(BM_PollAfterRestart)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodeServerList(benchmark::State &state)
{
    ensureApplication();
    const QByteArray &text = serverList();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJsonText<QList<TicketDTO>>(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_DecodeServerList)->Unit(benchmark::kMillisecond);

void BM_DecodeAndFirstMerge(benchmark::State &state)
{
    ensureApplication();
    serverList();   // made before the clock runs
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Store>();
        AgileTicketService service(*store->ledger);
        state.ResumeTiming();

        service.mergeTickets(decodeJsonText<QList<TicketDTO>>(serverList()), store->project);

        state.PauseTiming();
        rows = store->rowsWritten;
        store.reset();
        state.ResumeTiming();
    }
    state.counters["rowsWritten"] = rows;
}
BENCHMARK(BM_DecodeAndFirstMerge)->Unit(benchmark::kMillisecond);

void BM_Remerge(benchmark::State &state)
{
    ensureApplication();
    Store store;
    AgileTicketService service(*store.ledger);
    const QList<TicketDTO> list = decodeJsonText<QList<TicketDTO>>(serverList());
    service.mergeTickets(list, store.project);
    const int firstRows = store.rowsWritten;
    for (auto _ : state)
        service.mergeTickets(list, store.project);
    state.counters["firstMergeRows"] = firstRows;
    state.counters["remergeRows"] = store.rowsWritten - firstRows;
}
BENCHMARK(BM_Remerge)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
