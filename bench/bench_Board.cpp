// The ticket board at scale: the first screen of a 2,000-ticket board and the
// longest hold while the rest is built, a refresh (nothing changed, one ticket
// changed, the first build), a move that rebuilds one card, the file
// chooser's fallback list over 2,000 tickets with 10 files each, and one
// keystroke in a chooser of 5,000 hits. Also a store whose tickets are saved
// but not loaded, as at every start: a project's first read of its 1,000 and
// 2,000 tickets, and the board's first screen built from it.
#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/Board/AgileTicketCardView.h"
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"
#include "Doveraz/Tickets/Board/TicketSectionView.h"
#include "Doveraz/Workspace/FileChooserSheet.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ClampedLabel.h"
#include "bench/FirstPaintWatch.h"
#include "bench/StallMeter.h"
#include "bench/ThreadClock.h"
#include "bench/WidgetBenchmarkMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>

using namespace doveraz;

namespace {

constexpr int ticketCount = 2000;
constexpr int filesPerTicket = 10;

// A project of `count` tickets, 10 files each, of every status, saved.
Project *saveProject(ModelContext &context, int count)
{
    auto *project = new Project(QUuid::createUuid(), "bench", "file:///bench/project/");
    context.insert(project);
    const QList<TicketStatus> statuses{TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::completed,
                                       TicketStatus::deleted};
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < count; ++i) {
        QSet<QUrl> files;
        for (int f = 0; f < filesPerTicket; ++f)
            files.insert(QUrl::fromLocalFile(QStringLiteral("/bench/project/Sources/T%1/File%2.swift").arg(i % 300).arg(f)));
        auto *ticket = new AgileTicket({.title = QStringLiteral("Ticket %1").arg(i),
                                        .summary = QStringLiteral("Summary %1").arg(i),
                                        .creator = "Ada",
                                        .assignee = "Unassigned",
                                        .status = statuses[i % 4],
                                        .mainFile = QUrl::fromLocalFile(QStringLiteral("/bench/project/Main%1.swift").arg(i)),
                                        .createdAt = start.addSecs(i * 60),
                                        .updatedAt = start.addSecs(i * 60),
                                        .associatedFiles = files});
        context.insert(ticket);
        ticket->setParent(project);
    }
    context.save();
    return project;
}

struct BoardStore
{
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(dir.filePath("store.sqlite"));
    Project *project = saveProject(container->mainContext(), ticketCount);
};

BoardStore &store()
{
    static BoardStore *shared = new BoardStore;
    return *shared;
}

// Stores of a project with `count` tickets like the board's, each written
// once and reopened in a new container by the rows that read them.
struct SavedStore
{
    QTemporaryDir dir;
    QString path() const { return dir.filePath("store.sqlite"); }
};

const SavedStore &savedStore(int count)
{
    static std::map<int, std::unique_ptr<SavedStore>> stores;
    std::unique_ptr<SavedStore> &saved = stores[count];
    if (saved)
        return *saved;
    saved = std::make_unique<SavedStore>();
    const std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(saved->path());
    saveProject(container->mainContext(), count);
    return *saved;
}

// The saved store opened as at a start: a new container, its project read,
// its tickets not.
struct ReopenedStore
{
    std::unique_ptr<ModelContainer> container;
    Project *project = nullptr;

    explicit ReopenedStore(int count)
        : container(makeDoverazModelContainer(savedStore(count).path()))
        , project(container->mainContext().fetch<Project>().value(0))
    {
    }
};

// A project's first read of its stored tickets, one GUI turn, by the
// thread's CPU time; longest_ms is the longest read of all iterations, the
// figure the turn's goal is about, longestWall_ms the longest by the clock.
// The open of a project reads its tickets ahead on a worker (readAhead), as
// BM_FirstTicketsRead does here right before the read, which then waits for
// the worker where it is still reading; BM_FirstTicketsReadInTurn reads
// them all in the turn, as a project that was not opened does.
void firstTicketsRead(benchmark::State &state, bool readAhead)
{
    const int count = int(state.range(0));
    savedStore(count);
    qsizetype read = 0;
    double longest = 0;
    double longestWall = 0;
    quint64 taken = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto reopened = std::make_unique<ReopenedStore>(count);
        ModelContext &context = reopened->container->mainContext();
        if (readAhead)
            context.readAhead(*reopened->project, QStringLiteral("tickets"));
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        const qint64 cpu = bench::threadCpuNanos();
        read = reopened->project->tickets().size();
        const double seconds = double(bench::threadCpuNanos() - cpu) / 1e9;
        longestWall = std::max(longestWall, double(wall.nsecsElapsed()) / 1e6);
        state.SetIterationTime(seconds);
        longest = std::max(longest, seconds * 1e3);
        state.PauseTiming();
        taken += context.rowsTakenFromReadAhead();
        reopened.reset();
        state.ResumeTiming();
    }
    if (read != count)
        state.SkipWithError("the project did not read all its tickets");
    state.counters["tickets"] = double(read);
    state.counters["longest_ms"] = longest;
    state.counters["longestWall_ms"] = longestWall;
    state.counters["readAhead"] = double(taken) / double(state.iterations());
}
void BM_FirstTicketsRead(benchmark::State &state)
{
    firstTicketsRead(state, true);
}
void BM_FirstTicketsReadInTurn(benchmark::State &state)
{
    firstTicketsRead(state, false);
}
BENCHMARK(BM_FirstTicketsRead)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_FirstTicketsReadInTurn)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

AgileTicketPaneView::Inputs inputs()
{
    AgileTicketPaneView::Inputs inputs;
    inputs.project = store().project;
    return inputs;
}

// The whole event loop until every card of the first batches is built.
void settle(AgileTicketPaneView &board)
{
    const auto building = [&board] {
        for (TicketStatus status : {TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::completed}) {
            if (board.section(status)->isBuilding())
                return true;
        }
        return false;
    };
    while (building())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A new board at a 1440x900 window's size, shown until its first paint.
std::unique_ptr<AgileTicketPaneView> firstScreen(const AgileTicketPaneView::Inputs &from)
{
    auto board = std::make_unique<AgileTicketPaneView>(from);
    board->resize(1130, 420);
    bench::showUntilPainted(*board);
    return board;
}

// A shown board at a 1440x900 window's size: the first screen of cards
// (built, laid out and drawn: the benchmark's time runs until the board's
// first paint), then every later turn until the rest of the first batches
// is built, timed by the longest hold.
void BM_BoardFirstBuild(benchmark::State &state)
{
    store();   // filled before the clock runs
    const quint64 before = workCounts::of(CountedWork::ticketCards);
    double firstScreenCards = 0;
    double longestHold = 0;
    double longestHoldCpu = 0;
    double rest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const quint64 cardsAtStart = workCounts::of(CountedWork::ticketCards);
        state.ResumeTiming();
        std::unique_ptr<AgileTicketPaneView> board = firstScreen(inputs());
        state.PauseTiming();
        firstScreenCards = double(workCounts::of(CountedWork::ticketCards) - cardsAtStart);
        QElapsedTimer restClock;
        restClock.start();
        {
            bench::StallMeter meter;
            settle(*board);
            longestHold = std::max(longestHold, meter.longestMillis());
            longestHoldCpu = std::max(longestHoldCpu, meter.longestCpuMillis());
        }
        rest = double(restClock.elapsed());
        // Closing the board is not part of its first screen.
        board.reset();
        state.ResumeTiming();
    }
    state.counters["firstScreenCards"] = firstScreenCards;
    state.counters["cardsBuilt"] = double(workCounts::of(CountedWork::ticketCards) - before) / double(state.iterations());
    state.counters["rest_ms"] = rest;
    state.counters["longestHold_ms"] = longestHold;
    state.counters["longestHoldCpu_ms"] = longestHoldCpu;
}
BENCHMARK(BM_BoardFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The board's first screen from a store whose tickets are not loaded yet (an
// app start): a new board on the reopened project, shown, until its first
// paint; by the GUI thread's CPU time.
void BM_BoardFirstBuildFromStore(benchmark::State &state)
{
    savedStore(ticketCount);
    for (auto _ : state) {
        state.PauseTiming();
        auto reopened = std::make_unique<ReopenedStore>(ticketCount);
        AgileTicketPaneView::Inputs fromStore;
        fromStore.project = reopened->project;
        state.ResumeTiming();
        const qint64 cpu = bench::threadCpuNanos();
        std::unique_ptr<AgileTicketPaneView> board = firstScreen(fromStore);
        state.SetIterationTime(double(bench::threadCpuNanos() - cpu) / 1e9);
        state.PauseTiming();
        settle(*board);
        board.reset();
        reopened.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BoardFirstBuildFromStore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A refresh of a shown, fully built board where nothing changed and after one
// ticket changed (its card is built again), each timed as the GUI thread's
// hold: the refresh and the event-loop turn after it, where the rebuilt card
// is laid out and drawn, by the clock and by the thread's CPU time; and the
// first build (a new board and its first refresh, unshown: its columns
// listed and counted, their cards left for the show). The means per
// iteration hide a rare long hold: longest_hold_ms and longest_hold_cpu_ms
// are the longest of all iterations, the figure a hold's goal is about.
void BM_BoardRefresh(benchmark::State &state)
{
    store();
    const int kind = int(state.range(0));
    std::unique_ptr<AgileTicketPaneView> board;
    if (kind != 2) {
        board = std::make_unique<AgileTicketPaneView>(inputs());
        board->resize(1130, 420);
        board->show();
        settle(*board);
    }
    AgileTicket *changing = kind == 1 ? board->columnTickets(TicketStatus::backlog).first() : nullptr;
    const quint64 before = workCounts::of(CountedWork::ticketCards);
    int turn = 0;
    double refreshCpu = 0;
    double turnCpu = 0;
    double turnWall = 0;
    double longestHold = 0;
    double longestHoldCpu = 0;
    const auto noteHold = [&](qint64 wallNanos, qint64 cpuNanos) {
        longestHold = std::max(longestHold, double(wallNanos) / 1e6);
        longestHoldCpu = std::max(longestHoldCpu, double(cpuNanos) / 1e6);
    };
    for (auto _ : state) {
        if (kind == 2) {
            const qint64 start = bench::threadCpuNanos();
            QElapsedTimer clock;
            clock.start();
            AgileTicketPaneView fresh(inputs());
            benchmark::DoNotOptimize(fresh.section(TicketStatus::backlog));
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            refreshCpu += double(bench::threadCpuNanos() - start) / 1e6;
            noteHold(clock.nsecsElapsed(), bench::threadCpuNanos() - start);
            const auto *title = fresh.section(TicketStatus::backlog)->findChild<QLabel *>(QStringLiteral("sectionTitleLabel"));
            if (title->text() != QStringLiteral("Backlog (%1)").arg(ticketCount / 4))
                state.SkipWithError("the first build did not list the Backlog");
            continue;
        }
        if (changing) {
            changing->setTitle(QStringLiteral("Changed %1").arg(++turn));
            changing->setUpdatedAt(changing->updatedAt().addSecs(1));
        }
        const quint64 cardsBefore = workCounts::of(CountedWork::ticketCards);
        QElapsedTimer clock;
        clock.start();
        const qint64 start = bench::threadCpuNanos();
        board->refresh();
        const qint64 refreshed = bench::threadCpuNanos();
        const qint64 turnStart = clock.nsecsElapsed();
        QCoreApplication::processEvents();
        const qint64 end = bench::threadCpuNanos();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        turnWall += double(clock.nsecsElapsed() - turnStart) / 1e6;
        refreshCpu += double(refreshed - start) / 1e6;
        turnCpu += double(end - refreshed) / 1e6;
        noteHold(clock.nsecsElapsed(), end - start);
        const quint64 made = workCounts::of(CountedWork::ticketCards) - cardsBefore;
        bool shown = !changing;
        for (const ClampedLabel *title : board->findChildren<ClampedLabel *>(QStringLiteral("ticketTitle")))
            shown = shown || title->text() == QStringLiteral("Changed %1").arg(turn);
        if (made != (changing ? 1 : 0) || !shown)
            state.SkipWithError("the refresh did not rebuild exactly the changed card");
    }
    state.counters["cardsBuilt"] = double(workCounts::of(CountedWork::ticketCards) - before) / double(state.iterations());
    state.counters["refresh_cpu_ms"] = benchmark::Counter(refreshCpu, benchmark::Counter::kAvgIterations);
    if (kind != 2) {
        state.counters["turn_after_ms"] = benchmark::Counter(turnWall, benchmark::Counter::kAvgIterations);
        state.counters["turn_after_cpu_ms"] = benchmark::Counter(turnCpu, benchmark::Counter::kAvgIterations);
        state.counters["hold_cpu_ms"] = benchmark::Counter(refreshCpu + turnCpu, benchmark::Counter::kAvgIterations);
    }
    state.counters["longest_hold_ms"] = longestHold;
    state.counters["longest_hold_cpu_ms"] = longestHoldCpu;
    state.SetLabel(kind == 0 ? "nothing changed" : kind == 1 ? "one ticket changed" : "first build");
}
BENCHMARK(BM_BoardRefresh)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MoveRebuildsOneCard(benchmark::State &state)
{
    AgileTicketPaneView board(inputs());
    AgileTicket *ticket = board.columnTickets(TicketStatus::backlog).first();
    quint64 rebuilt = 0;
    qint64 moves = 0;
    for (auto _ : state) {
        const quint64 before = workCounts::of(CountedWork::ticketCards);
        board.moveTicket(ticket->id(), ticket->status() == TicketStatus::backlog ? TicketStatus::completed : TicketStatus::backlog);
        board.refresh();
        // The board is not shown: its cards are built when asked for.
        for (TicketStatus status : {TicketStatus::backlog, TicketStatus::completed})
            benchmark::DoNotOptimize(board.section(status)->cards());
        rebuilt += workCounts::of(CountedWork::ticketCards) - before;
        ++moves;
    }
    state.counters["cardsRebuiltPerMove"] = double(rebuilt) / double(moves);
}
BENCHMARK(BM_MoveRebuildsOneCard)->Unit(benchmark::kMillisecond);

void BM_FallbackFileList(benchmark::State &state)
{
    AgileTicketPaneView board(inputs());
    qsizetype hits = 0;
    for (auto _ : state)
        hits = board.fallbackFileHits({}).size();
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_FallbackFileList)->Unit(benchmark::kMillisecond);

struct ChooserOfManyHits
{
    QList<FileChooserSheet::Hit> hits;
    QSet<QUrl> selection;
    std::unique_ptr<FileChooserSheet> sheet;
    QLineEdit *filter = nullptr;

    ChooserOfManyHits()
    {
        for (int i = 0; i < 5000; ++i)
            hits.append({QUrl::fromLocalFile(QStringLiteral("/bench/project/Sources/Module%1/File%2.swift").arg(i / 50).arg(i)), float(i)});
        // Some ticked files, so that rows hidden and shown again keep their check marks.
        for (int i = 0; i < 5000; i += 7)
            selection.insert(hits[i].url);
        FileChooserSheet::Inputs inputs{Binding<QList<FileChooserSheet::Hit>>::to(&hits), Binding<QSet<QUrl>>::to(&selection),
                                        std::nullopt, {}, {}};
        sheet = std::make_unique<FileChooserSheet>(inputs);
        filter = sheet->findChild<QLineEdit *>(QStringLiteral("fileChooserFilter"));
    }

    // Typing one more character, then taking it back, alternately.
    void keystroke(int i) { filter->setText(i % 2 ? QString() : QStringLiteral("1")); }
};

void BM_ChooserKeystroke(benchmark::State &state)
{
    ChooserOfManyHits chooser;
    int i = 0;
    for (auto _ : state)
        chooser.keystroke(i++);
}
BENCHMARK(BM_ChooserKeystroke)->Unit(benchmark::kMillisecond);

// The same keystroke on a shown sheet, including the lists' layout and paint
// that follow it in the event loop.
void BM_ChooserKeystrokeShown(benchmark::State &state)
{
    ChooserOfManyHits chooser;
    chooser.sheet->resize(500, 600);
    chooser.sheet->show();
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        chooser.keystroke(i++);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ChooserKeystrokeShown)->Unit(benchmark::kMillisecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
