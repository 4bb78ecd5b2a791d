// The chat window at scale: opening a 10,000-message conversation history to
// its first frame (also after a chat window's first frame, as the application
// opens it), one live insert into it (one row built), and the lookups
// that one engine change costs the window with 100 projects × 500 tickets
// stored (the open project, an announced ticket, a fresh engine context).
// Also the history's open while a board of 500 tickets builds its first
// cards in another window: the longest turn of the two together.
#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Views/ChatView.h"
#include "Doveraz/Chat/Views/ConversationHistoryView.h"
#include "Doveraz/Chat/Views/FancyTextRenderingView.h"
#include "Doveraz/Chat/Views/MessageBubble.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"
#include "Doveraz/Tickets/Board/TicketSectionView.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/FontDatabaseWarmUp.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/ViewAnimation.h"
#include "bench/FirstPaintWatch.h"
#include "bench/StallMeter.h"
#include "bench/ThreadClock.h"
#include "bench/WidgetBenchmarkMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

using namespace doveraz;

namespace {

constexpr int historySize = 10000;
constexpr int projectCount = 100;
constexpr int ticketsPerProject = 500;

struct HistoryStore
{
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(dir.filePath("history.sqlite"));

    HistoryStore()
    {
        ModelContext &context = container->mainContext();
        auto *project = new Project(QUuid::createUuid(), "bench", "file:///bench/history/");
        context.insert(project);
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-60);
        for (int i = 0; i < historySize; ++i) {
            const bool user = i % 2 == 0;
            const QString text = user ? QStringLiteral("Question %1: how does the parser handle this case?").arg(i)
                                      : QStringLiteral("## Answer %1\n\nThe parser reads `tokens` one by one:\n\n"
                                                       "```swift\nlet x = %1\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |")
                                            .arg(i);
            auto *message = new LLMConversationMessage("gemini-3.1-pro-preview", text, user ? "user" : "assistant",
                                                       start.addSecs(i * 30), std::nullopt, nullptr);
            context.insert(message);
            message->setParent(project);
        }
        context.save();
    }
};

HistoryStore &historyStore()
{
    // Closed while the application runs: the sheets' readers, let go on
    // workers, end before it.
    static HistoryStore *shared = bench::dropAfterLastRow(new HistoryStore);
    return *shared;
}

struct TicketStore
{
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(dir.filePath("tickets.sqlite"));
    QList<Project *> projects;
    QUuid lastTicketID;

    TicketStore()
    {
        ModelContext &context = container->mainContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int p = 0; p < projectCount; ++p) {
            auto *project = new Project(QUuid::createUuid(), QStringLiteral("P%1").arg(p),
                                        QStringLiteral("file:///bench/projects/P%1/").arg(p));
            context.insert(project);
            projects.append(project);
            for (int t = 0; t < ticketsPerProject; ++t) {
                const QUrl main = QUrl::fromLocalFile(QStringLiteral("/bench/projects/P%1/T%2.swift").arg(p).arg(t));
                auto *ticket = new AgileTicket({.title = QStringLiteral("Ticket %1").arg(t),
                                                .summary = "Summary",
                                                .creator = "Ada",
                                                .assignee = "Unassigned",
                                                .status = TicketStatus::backlog,
                                                .mainFile = main,
                                                .createdAt = now,
                                                .updatedAt = now,
                                                .associatedFiles = {main}});
                context.insert(ticket);
                ticket->setParent(project);
                lastTicketID = ticket->id();
            }
        }
        context.save();
    }
};

TicketStore &ticketStore()
{
    static TicketStore *shared = new TicketStore;
    return *shared;
}

// The sheet holds all its rows and the newest row's text is built.
bool newestTextBuilt(const ConversationHistoryView &history)
{
    MessageBubble *newest = history.bubbleAt(history.rowCount() - 1);
    return history.rowCount() >= historySize && newest
        && (!newest->textView() || !newest->textView()->isShowingPlaceholder());
}

// Watches one open of the sheet from before its construction: the wall time
// to the first paint of a row, the longest GUI turn (wall and CPU) until the
// newest row's text is built, and the GUI thread's CPU time over all of it.
class OpenWatch : public bench::FirstPaintWatch
{
public:
    // Runs the event loop until a row is painted and the newest row's text is built.
    void waitUntilSettled(const ConversationHistoryView &history)
    {
        runUntilSettled([&] { return newestTextBuilt(history); });
        meter().stop();
    }

protected:
    bool counts(QObject *painted) const override { return qobject_cast<MessageBubble *>(painted); }
};

struct OpenFigures
{
    double firstFrame = -1;
    double turn = 0;
    double turnCpu = 0;
    double settled = 0;
    double guiCpu = 0;
};

OpenFigures openHistoryOnce(ModelContext &context)
{
    OpenFigures figures;
    std::optional<OpenWatch> watch(std::in_place);
    ConversationHistoryView history(context);
    history.resize(700, 800);
    history.show();
    watch->waitUntilSettled(history);
    figures = {watch->firstPaintMillis(), watch->meter().longestMillis(), watch->meter().longestCpuMillis(),
               watch->settledMillis(), watch->guiCpuMillis()};
    watch.reset();
    history.hide();
    QApplication::processEvents();
    return figures;
}

// Whether the caller is the first row of the process to lay out text: only
// that one sees the fonts, styles and text machinery load (run a row alone,
// with --benchmark_filter, for its first open).
bool firstTextOfProcess()
{
    static bool first = true;
    return std::exchange(first, false);
}

// The open's worst figures over the iterations, and the process's first open
// (cold) beside them.
void reportOpens(benchmark::State &state, ModelContext &context, const OpenFigures &cold, bool coldIsFirst)
{
    OpenFigures worst;
    for (auto _ : state) {
        const OpenFigures open = openHistoryOnce(context);
        if (open.firstFrame < 0)
            state.SkipWithError("no row was painted");
        state.SetIterationTime(open.firstFrame / 1e3);
        worst.turn = std::max(worst.turn, open.turn);
        worst.turnCpu = std::max(worst.turnCpu, open.turnCpu);
        worst.settled = std::max(worst.settled, open.settled);
        worst.guiCpu = std::max(worst.guiCpu, open.guiCpu);
        QApplication::processEvents();
    }
    state.counters["rows"] = historySize;
    state.counters["longestTurn_ms"] = worst.turn;
    state.counters["longestTurnCpu_ms"] = worst.turnCpu;
    state.counters["settled_ms"] = worst.settled;
    state.counters["guiCpu_ms"] = worst.guiCpu;
    state.counters["firstOpenFrame_ms"] = cold.firstFrame;
    state.counters["firstOpenTurnCpu_ms"] = cold.turnCpu;
    if (!coldIsFirst)
        state.SetLabel("firstOpen* not the process's first: run the row alone");
}

// Construction, first layout and first paint of the sheet over 10,000 stored
// messages. The benchmark's time is the wall time to the first painted row;
// the counters are the worst of the iterations. The process's first open,
// which also loads the fonts and styles a running application has loaded
// before, is untimed and reported apart (firstOpen*); the process starts as
// the application does, its font database loading on a worker meanwhile.
void BM_OpenHistory(benchmark::State &state)
{
    ViewAnimation::setEnabled(false);
    const bool first = firstTextOfProcess();
    loadFontDatabaseOnWorker();
    ModelContext &context = historyStore().container->mainContext();
    const OpenFigures cold = openHistoryOnce(context);
    reportOpens(state, context, cold, first);
}
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// As BM_OpenHistory, in the application's order: the process's first open of
// the sheet comes after a chat window has shown and painted its first frame
// (firstOpen*), as the sheet is opened from that window.
void BM_OpenHistoryAfterChatWindow(benchmark::State &state)
{
    ViewAnimation::setEnabled(false);
    const bool first = firstTextOfProcess();
    loadFontDatabaseOnWorker();
    ModelContext &context = historyStore().container->mainContext();
    TicketChangeLedger ledger(context);
    WorkspaceController workspace(context);
    ChatView chat(workspace, ledger);
    chat.resize(1130, 800);
    bench::showUntilPainted(chat);
    QApplication::processEvents();
    const OpenFigures cold = openHistoryOnce(context);
    reportOpens(state, context, cold, first);
}
BENCHMARK(BM_OpenHistoryAfterChatWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The application's start to its first window's first frame: a store made in
// a fresh folder and a chat window over it shown and painted, right after
// the application object, with the font database loading on a worker from
// the start as the application starts (arg 1) or loaded by the window's first
// text on the GUI thread (arg 0). The process's first window: run each arg
// alone. The time is the wall time to the frame; the counters the GUI
// thread's CPU time until then and its longest turn.
void BM_FirstChatWindow(benchmark::State &state)
{
    const bool first = firstTextOfProcess();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuAtStart = bench::threadCpuNanos();
        bench::StallMeter meter;
        if (state.range(0) == 1)
            loadFontDatabaseOnWorker();
        QTemporaryDir dir;
        const std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(dir.filePath("first.sqlite"));
        {
            TicketChangeLedger ledger(container->mainContext());
            WorkspaceController workspace(container->mainContext());
            ChatView chat(workspace, ledger);
            chat.resize(1130, 800);
            bench::showUntilPainted(chat);
            meter.stop();
            state.SetIterationTime(clock.nsecsElapsed() / 1e9);
            state.counters["guiCpu_ms"] = (bench::threadCpuNanos() - cpuAtStart) / 1e6;
            state.counters["longestTurnCpu_ms"] = meter.longestCpuMillis();
            chat.hide();
        }
        QApplication::processEvents();
    }
    if (!first)
        state.SetLabel("not the process's first window: run the row alone");
}
BENCHMARK(BM_FirstChatWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The history sheet opened over 10,000 messages and, once its first frame is
// painted, a board of 500 tickets shown in a window of its own, which builds
// the rest of its first batch while the sheet builds its rows and texts: the
// two queues' slices of long work wait in the same turns. The counter is the
// longest GUI turn's CPU time of all iterations, from the board's first
// frame (a turn of its own, timed by BM_BoardFirstBuild) until the newest
// row's text and the board's cards are built; the history's slices still
// waiting then are counted beside.
void BM_OpenHistoryBesideBoard(benchmark::State &state)
{
    ViewAnimation::setEnabled(false);
    ModelContext &context = historyStore().container->mainContext();
    AgileTicketPaneView::Inputs boardInputs;
    boardInputs.project = ticketStore().projects.first();
    openHistoryOnce(context);   // the fonts and styles of a running application
    double turnCpu = 0;
    double slicesBeside = 0;
    for (auto _ : state) {
        ConversationHistoryView history(context);
        history.resize(700, 800);
        history.show();
        while (history.rowCount() == 0 || !history.bubbleAt(history.rowCount() - 1))
            QApplication::processEvents();
        AgileTicketPaneView board(boardInputs);
        board.resize(1130, 800);
        bench::showUntilPainted(board);
        slicesBeside = std::max(slicesBeside, double(SliceScheduler::shared().pendingCount()));
        bench::StallMeter meter;
        while (!newestTextBuilt(history) || board.section(TicketStatus::backlog)->isBuilding())
            QApplication::processEvents();
        meter.stop();
        turnCpu = std::max(turnCpu, meter.longestCpuMillis());
        history.hide();
        board.hide();
        QApplication::processEvents();
    }
    state.counters["longestTurnCpu_ms"] = turnCpu;
    state.counters["slicesWaitingAtBoardFrame"] = slicesBeside;
}
BENCHMARK(BM_OpenHistoryBesideBoard)->Unit(benchmark::kMillisecond)->Iterations(5);

// One message saved while the sheet is open: reread, scrolled to it, its row
// built. The counters are the GUI thread's CPU time per insert and its
// longest turn.
void BM_LiveInsert(benchmark::State &state)
{
    ViewAnimation::setEnabled(false);
    ModelContext &context = historyStore().container->mainContext();
    ConversationHistoryView history(context);
    history.resize(700, 800);
    history.show();
    // The open's rows and texts all built (no slice of them waits), so an
    // insert counts only what it builds.
    while (history.rowCount() < historySize || !history.bubbleAt(history.rowCount() - 1)
           || SliceScheduler::shared().pendingCount() > 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    int built = 0;
    double guiCpu = 0, turnCpu = 0;
    for (auto _ : state) {
        const quint64 before = workCounts::of(CountedWork::messageBubbles);
        const int rows = history.rowCount();
        const qint64 cpuBefore = bench::threadCpuNanos();
        bench::StallMeter meter;
        auto *message = new LLMConversationMessage("gemini-3.1-pro-preview", "A late reply", "assistant",
                                                   QDateTime::currentDateTimeUtc(), std::nullopt, nullptr);
        context.insert(message);
        context.save();
        while (history.rowCount() == rows || !history.bubbleAt(rows))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        meter.stop();
        guiCpu += (bench::threadCpuNanos() - cpuBefore) / 1e6;
        turnCpu = std::max(turnCpu, meter.longestCpuMillis());
        built += workCounts::of(CountedWork::messageBubbles) - before;
    }
    state.counters["rowsBuiltPerInsert"] = double(built) / double(state.iterations());
    state.counters["guiCpu_ms"] = guiCpu / double(state.iterations());
    state.counters["longestTurnCpu_ms"] = turnCpu;
}
BENCHMARK(BM_LiveInsert)->Unit(benchmark::kMillisecond)->Iterations(20);

// The open project among 100 stored ones (the last by store order).
void BM_CurrentProjectLookup(benchmark::State &state)
{
    TicketStore &store = ticketStore();
    ModelContext &context = store.container->mainContext();
    const QUrl root(store.projects.last()->urlString());
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatView::currentProject(context, root));
}
BENCHMARK(BM_CurrentProjectLookup)->Unit(benchmark::kMicrosecond);

// An announced ticket among the open project's 500 (the last one).
void BM_AnnouncedTicketLookup(benchmark::State &state)
{
    TicketStore &store = ticketStore();
    Project *project = store.projects.last();
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatView::ticket(project, store.lastTicketID));
}
BENCHMARK(BM_AnnouncedTicketLookup)->Unit(benchmark::kMicrosecond);

// The fresh context one engine call gets, with 100 × 500 stored.
void BM_ContextForOneEngineCall(benchmark::State &state)
{
    TicketStore &store = ticketStore();
    TicketChangeLedger ledger(store.container->mainContext());
    WorkspaceController workspace(store.container->mainContext());
    ChatView view(workspace, ledger);
    for (auto _ : state)
        benchmark::DoNotOptimize(view.makeViewModelContext());
}
BENCHMARK(BM_ContextForOneEngineCall)->Unit(benchmark::kMicrosecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN();
