// The ticket board at scale: re-reading a 2,000-ticket board, a move that
// rebuilds one card, the file chooser's fallback list over 2,000 tickets with
// 10 files each, and one keystroke in a chooser of 5,000 hits.
#include "Doveraz/Chat/Views/FileChooserSheet.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/Board/AgileTicketCardView.h"
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"
#include "Platform/Persistence/ModelContext.h"
#include "bench/WidgetBenchmarkMain.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>

using namespace doveraz;

namespace {

constexpr int ticketCount = 2000;
constexpr int filesPerTicket = 10;

struct BoardStore
{
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(dir.filePath("store.sqlite"));
    Project *project = nullptr;

    BoardStore()
    {
        ModelContext &context = container->mainContext();
        project = new Project(QUuid::createUuid(), "bench", "file:///bench/project/");
        context.insert(project);
        const QList<TicketStatus> statuses{TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::completed,
                                           TicketStatus::deleted};
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
        for (int i = 0; i < ticketCount; ++i) {
            QSet<QUrl> files;
            for (int f = 0; f < filesPerTicket; ++f)
                files.insert(QUrl::fromLocalFile(QStringLiteral("/bench/project/Sources/T%1/File%2.swift").arg(i % 300).arg(f)));
            auto *ticket = new AgileTicket(QUuid::createUuid(), QStringLiteral("Ticket %1").arg(i), QStringLiteral("Summary %1").arg(i),
                                           "Ada", std::nullopt, "Unassigned", std::nullopt, statuses[i % 4],
                                           QUrl::fromLocalFile(QStringLiteral("/bench/project/Main%1.swift").arg(i)),
                                           start.addSecs(i * 60), start.addSecs(i * 60), files, {}, {}, std::nullopt,
                                           std::nullopt, nullptr, {});
            context.insert(ticket);
            ticket->setParent(project);
        }
        context.save();
    }
};

BoardStore &store()
{
    static BoardStore *shared = new BoardStore;
    return *shared;
}

AgileTicketPaneView::Inputs inputs()
{
    AgileTicketPaneView::Inputs inputs;
    inputs.project = store().project;
    return inputs;
}

void BM_BoardFirstBuild(benchmark::State &state)
{
    const quint64 before = AgileTicketCardView::cardsMade();
    for (auto _ : state) {
        AgileTicketPaneView board(inputs());
        benchmark::DoNotOptimize(board.section(TicketStatus::backlog));
    }
    // Cards built per board: the first batch of each column, not every ticket.
    state.counters["cardsBuilt"] = double(AgileTicketCardView::cardsMade() - before) / double(state.iterations());
}
BENCHMARK(BM_BoardFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BoardRefresh(benchmark::State &state)
{
    AgileTicketPaneView board(inputs());
    const quint64 before = AgileTicketCardView::cardsMade();
    for (auto _ : state)
        board.refresh();
    state.counters["cardsRebuilt"] = double(AgileTicketCardView::cardsMade() - before);
}
BENCHMARK(BM_BoardRefresh)->Unit(benchmark::kMillisecond);

void BM_MoveRebuildsOneCard(benchmark::State &state)
{
    AgileTicketPaneView board(inputs());
    AgileTicket *ticket = board.columnTickets(TicketStatus::backlog).first();
    quint64 rebuilt = 0;
    qint64 moves = 0;
    for (auto _ : state) {
        const quint64 before = AgileTicketCardView::cardsMade();
        board.moveTicket(ticket->id(), ticket->status() == TicketStatus::backlog ? TicketStatus::completed : TicketStatus::backlog);
        board.refresh();
        rebuilt += AgileTicketCardView::cardsMade() - before;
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
