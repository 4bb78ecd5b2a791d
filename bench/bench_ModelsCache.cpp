// The cached-models sheet at the size of a large local cache.
//  - Filtering per keystroke: 50 projects x 2,000 files, 300 tags x 100 files,
//    a query growing one letter at a time, with and without a selected tag.
//  - Clearing 100 projects x 1,000 files, 5,000 tickets and 20,000 messages:
//    the longest stretch the GUI thread goes without running its event loop
//    ("stall_ms", measured by a 1 ms timer, including the later turns that
//    tidy up the deleted records) and the whole clear.
//  - The same clear while the window's context saves a new file every 20 ms,
//    with that context deferring its saves while the store is busy, and, for
//    comparison in the same run, waiting for the store as worker contexts do.
#include "Doveraz/Cache/CacheFilter.h"
#include "Doveraz/Cache/CacheSnapshot.h"
#include "Doveraz/Cache/CacheStoreJobs.h"
#include "Doveraz/Cache/ModelsCacheSheet.h"
#include "Doveraz/Cache/FilterTagChip.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/VirtualRowList.h"
#include "WidgetBenchmarkMain.h"
#include "bench/FirstPaintWatch.h"
#include "bench/StallMeter.h"
#include "bench/ThreadClock.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QCoreApplication>
#include <QToolButton>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QFuture>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>

using namespace doveraz;

using doveraz::bench::threadCpuMillis;

namespace {

double processCpuMillis()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

namespace {

struct CacheFill
{
    int projects;
    int filesPerProject;
    int tags;
    int filesPerTag;
    int tickets;
    int messages;
    // Each file's summary, as the upkeep leaves one: a few sentences.
    int summaryBytes = 0;
};

// A summary of about `bytes`, none for 0.
std::optional<QString> summary(const QString &fileName, int bytes)
{
    if (bytes <= 0)
        return std::nullopt;
    QString text = fileName + QStringLiteral(" declares the view model that loads the cart, applies discounts and "
                                             "hands the totals to the checkout screen. ");
    while (text.size() < bytes)
        text += text;
    text.truncate(bytes);
    return text;
}

struct BenchStore
{
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container;

    explicit BenchStore(const CacheFill &fill)
    {
        container = makeDoverazModelContainer(dir.filePath(QStringLiteral("store.sqlite")));
        ModelContext &context = container->mainContext();
        context.setAutosaveEnabled(false);
        QList<Project *> projects;
        QList<ProjectFile *> files;
        const QStringList stems{QStringLiteral("View"), QStringLiteral("Model"), QStringLiteral("Store"),
                                QStringLiteral("Service"), QStringLiteral("Shop"), QStringLiteral("Cart")};
        for (int p = 0; p < fill.projects; ++p) {
            const QString url = QStringLiteral("file:///bench/project%1/").arg(p);
            auto *project = new Project(QUuid::createUuid(), QStringLiteral("Project %1").arg(p), url);
            context.insert(project);
            projects.append(project);
            for (int f = 0; f < fill.filesPerProject; ++f) {
                const QString name = stems[f % stems.size()] + QString::number(f) + QStringLiteral(".swift");
                auto *file = new ProjectFile(QUuid::createUuid(), name, url + name, summary(name, fill.summaryBytes));
                file->setParent(project);
                files.append(file);
            }
        }
        for (int t = 0; t < fill.tags; ++t) {
            auto *tag = new FileTag(QStringLiteral("tag-%1").arg(t));
            QList<ProjectFile *> tagged;
            for (int k = 0; k < fill.filesPerTag && !files.isEmpty(); ++k)
                tagged.append(files[(t * 7919 + k * 104729) % files.size()]);
            tag->setFiles(tagged);
            context.insert(tag);
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < fill.tickets; ++i) {
            auto *ticket = new AgileTicket({.title = QStringLiteral("Ticket %1").arg(i),
                                            .creator = QStringLiteral("me"),
                                            .status = TicketStatus::backlog,
                                            .createdAt = now,
                                            .updatedAt = now,
                                            .parent = projects[i % projects.size()]});
            context.insert(ticket);
        }
        for (int i = 0; i < fill.messages; ++i) {
            auto *message = new LLMConversationMessage(QStringLiteral("m"), QStringLiteral("message %1").arg(i),
                                                       QStringLiteral("user"), now, std::nullopt,
                                                       projects[i % projects.size()]);
            context.insert(message);
        }
        context.save();
    }
};

void BM_FilterKeystroke(benchmark::State &state)
{
    static BenchStore store({50, 2000, 300, 100, 0, 0});
    const QList<FileTag *> tags = store.container->mainContext().fetch<FileTag>();
    CacheFilter filter;
    filter.setData(CacheSnapshot::read(*store.container), tags);

    QSet<PersistentIdentifier> selected;
    if (state.range(0) != 0)
        selected.insert(tags[42]->persistentModelID());
    const QString typed = QStringLiteral("shop12");
    int letters = 0;
    for (auto _ : state) {
        letters = letters % typed.size() + 1;
        filter.setQuery(typed.left(letters), selected);
        benchmark::DoNotOptimize(filter.filteredProjects().size());
    }
    state.SetLabel(state.range(0) ? "with a selected tag" : "search only");
}
BENCHMARK(BM_FilterKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The worker's read of the store (its own context) and the filter's data made
// from it, as a load does; the read is the part off the GUI thread.
void BM_FilterData(benchmark::State &state)
{
    static BenchStore store({50, 2000, 300, 100, 0, 0});
    const QList<FileTag *> tags = store.container->mainContext().fetch<FileTag>();
    qsizetype files = 0;
    for (auto _ : state) {
        CacheFilter filter;
        filter.setData(CacheSnapshot::read(*store.container), tags);
        files = filter.fileCount();
        benchmark::DoNotOptimize(filter.filteredTags().size());
    }
    if (files != 50 * 2000)
        state.SkipWithError("the read missed files");
    state.SetLabel("a read and the filter's data");
}
BENCHMARK(BM_FilterData)->Unit(benchmark::kMillisecond);

// The sheet's read alone, on its worker as a load runs it, at the shown
// sheet's size (25 projects x 2,000 files, 300 tags x 100 files): the time
// is the wall clock from the request to the snapshot handed over; "cpu_ms"
// is the process's CPU time over it (the worker and the snapshot's pool, the
// waiting GUI thread adds next to nothing). Without summaries, and with a
// summary of a few sentences for every file, as a summarized cache holds.
void BM_SnapshotRead(benchmark::State &state)
{
    // Its own store, gone with its worker before the application is.
    BenchStore store({25, 2000, 300, 100, 0, 0, int(state.range(0))});
    CacheStoreJobs jobs(*store.container);
    double cpu = 0;
    bool complete = true;
    for (auto _ : state) {
        const double cpuAtStart = processCpuMillis();
        QElapsedTimer clock;
        clock.start();
        QFuture<CacheSnapshot> reading = jobs.read();
        // The GUI thread's loop turns meanwhile, as it does while the sheet loads.
        QEventLoop loop;
        QFutureWatcher<CacheSnapshot> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(reading);
        if (!reading.isFinished())
            loop.exec();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        cpu += processCpuMillis() - cpuAtStart;
        CacheSnapshot snapshot = reading.takeResult();
        complete = complete && snapshot.fileCount == 25 * 2000 && snapshot.projects.size() == 25
                   && snapshot.projects.first().files.size() == 2000 && snapshot.tags.size() == 300
                   && snapshot.tags.first().fileNames.size() == 100;
        CacheSnapshot::dispose(std::move(snapshot));
    }
    if (!complete)
        state.SkipWithError("the read missed rows");
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SnapshotRead)
    ->ArgName("summaryBytes")
    ->Arg(0)
    ->Arg(400)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_FilterTagEdit(benchmark::State &state)
{
    static BenchStore store({50, 2000, 300, 100, 0, 0});
    ModelContext &context = store.container->mainContext();
    const QList<FileTag *> tags = context.fetch<FileTag>();
    CacheFilter filter;
    filter.setData(CacheSnapshot::read(*store.container), tags);
    // One file attached to a tag and detached again, in turn, as the sheet's
    // editor tells it: the file's tags, as its card shows them.
    FileTag *edited = tags[42];
    const PersistentIdentifier file = filter.projects()[7].files[123].id;
    const QList<FileTag *> before = filter.tagsForFile(file);
    const bool carriedBefore = before.contains(edited);
    QList<FileTag *> toggled = before;
    if (carriedBefore)
        toggled.removeAll(edited);
    else
        toggled.append(edited);
    int turn = 0;
    for (auto _ : state) {
        filter.setTags(tags);
        filter.setFileTags(file, turn++ % 2 == 0 ? toggled : before);
        benchmark::DoNotOptimize(filter.filteredTags().size());
    }
    // The edit is seen: the file carries the tag as it was told last.
    filter.setFileTags(file, toggled);
    if (filter.tagsForFile(file).contains(edited) == carriedBefore)
        state.SkipWithError("the filter missed the edit");
    state.SetLabel("after an attach or a detach");
}
BENCHMARK(BM_FilterTagEdit)->Unit(benchmark::kMillisecond);

// The shown sheet over 50,000 files (25 projects x 2,000, 300 tags x 100
// files), every project open: a load, a keystroke in the search field and a
// tag attached and detached in a file card, each with the event-loop turns
// that draw it; "fileCards" counts the cards built, which the list makes only
// for the rows in view.
// Runs the event loop until the sheet's load has finished.
void waitForLoad(ModelsCacheSheet &sheet)
{
    if (!sheet.isLoading())
        return;
    QEventLoop loop;
    QObject::connect(&sheet, &ModelsCacheSheet::loadFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

bool isRowWidget(const QObject *object)
{
    return object->objectName() == QLatin1String("fileCard") || object->objectName() == QLatin1String("projectRow");
}

// One load as the user sees it, from its start: when the first row of what
// it read is painted on the window, at an opacity above nothing (rows built
// before it started do not count), when the list's fade-in has ended, the GUI thread's CPU time until
// then and its longest hold.
class LoadWatch : public bench::FirstPaintWatch
{
public:
    // The sheet whose rows count.
    void watch(QWidget *window)
    {
        for (QWidget *row : window->findChildren<QWidget *>())
            if (isRowWidget(row))
                row->setProperty("benchBefore", true);
    }
    // The rows' list, whose painting draws the rows on the window.
    void watchList(VirtualRowList *list) { m_rows = list->viewport(); }

    // Runs the event loop until the data is painted, the list has settled
    // and `done`, if given, holds.
    void waitUntilSettled(VirtualRowList *list, const std::function<bool()> &done = {})
    {
        runUntilSettled([&] { return !ViewAnimation::running(list, "transition") && (!done || done()); });
        settle();
    }
    static void settle()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

protected:
    bool counts(QObject *painted) const override { return painted == m_rows && showsNewRow(); }

private:
    bool showsNewRow() const
    {
        const QRect view = m_rows->rect();
        for (QObject *child : m_rows->children()) {
            auto *row = qobject_cast<QWidget *>(child);
            if (!row || !isRowWidget(row) || row->property("benchBefore").toBool() || !row->isVisible()
                || !view.intersects(row->geometry()))
                continue;
            const auto *fade = qobject_cast<QGraphicsOpacityEffect *>(row->graphicsEffect());
            if (!fade || fade->opacity() > 0)
                return true;
        }
        return false;
    }

    QWidget *m_rows = nullptr;
};

// What the load benchmarks report: the time to the first painted data is the
// benchmark's time; the rest are counters (the worst of the iterations).
struct LoadFigures
{
    double hold = 0;
    double holdCpu = 0;
    double settled = 0;
    double guiCpu = 0;

    void add(benchmark::State &state, const LoadWatch &watch)
    {
        if (watch.firstPaintMillis() < 0)
            state.SkipWithError("no row of the data was painted");
        state.SetIterationTime(watch.firstPaintMillis() / 1e3);
        hold = std::max(hold, watch.meter().longestMillis());
        holdCpu = std::max(holdCpu, watch.meter().longestCpuMillis());
        settled = std::max(settled, watch.settledMillis());
        guiCpu = std::max(guiCpu, watch.guiCpuMillis());
    }
    void report(benchmark::State &state) const
    {
        state.counters["longestHold_ms"] = hold;
        state.counters["longestHoldCpu_ms"] = holdCpu;
        state.counters["settled_ms"] = settled;
        state.counters["guiCpu_ms"] = guiCpu;
    }
};

struct ShownSheet
{
    BenchStore store{{25, 2000, 300, 100, 0, 0}};
    std::unique_ptr<ModelsCacheSheet> sheet;

    ShownSheet()
    {
        sheet = std::make_unique<ModelsCacheSheet>(QUrl(), store.container->mainContext());
        sheet->resize(760, 720);
        sheet->show();
        QCoreApplication::processEvents();
        waitForLoad(*sheet);
        sheet->expandAll();
        // What the first load left for later turns (chips, rows ahead, the
        // fade) is done before anything is timed.
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    int fileCards() const { return int(sheet->findChildren<QWidget *>(QStringLiteral("fileCard")).size()); }
    VirtualRowList *list() const { return sheet->findChild<VirtualRowList *>(); }
};

ShownSheet &shownSheet()
{
    static ShownSheet *shared = bench::dropAfterLastRow(new ShownSheet);
    return *shared;
}

void settleTurns()
{
    LoadWatch::settle();
}

// Refresh on the shown sheet, every project open: the time is from the click
// to the first row of the new data painted; "settled_ms" until the list's
// fade-in has ended, "guiCpu_ms" the GUI thread's CPU time over all of it.
void BM_SheetLoad(benchmark::State &state)
{
    ShownSheet &shown = shownSheet();
    LoadFigures figures;
    for (auto _ : state) {
        LoadWatch watch;
        watch.watch(shown.sheet.get());
        watch.watchList(shown.list());
        shown.sheet->load();
        watch.waitUntilSettled(shown.list());
        figures.add(state, watch);
    }
    figures.report(state);
    state.counters["fileCards"] = shown.fileCards();
    state.counters["files"] = double(shown.sheet->fileCount());
}
BENCHMARK(BM_SheetLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Marks the turns that showed new chips in a filter bar's strip (each is
// polished as it is first shown) on a stall meter: the batches' turns, apart
// from the list's.
class ChipTurns : public QObject
{
public:
    ChipTurns(QWidget *strip, bench::StallMeter &meter)
        : m_meter(meter)
    {
        strip->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildPolished
            && qobject_cast<FilterTagChip *>(static_cast<QChildEvent *>(event)->child()))
            m_meter.markTurn();
        return false;
    }

private:
    bench::StallMeter &m_meter;
};

// A new sheet opened over the same store: from making it to the first row of
// data painted (its first project open, as the open project's is); its
// counters until the list has settled and the filter bar holds a chip for
// every tag; "longestChipTurnCpu_ms" the longest of the turns that made chips.
void BM_SheetOpen(benchmark::State &state)
{
    ShownSheet &shown = shownSheet();
    const QString active = shown.sheet->projects().first().urlString;
    LoadFigures figures;
    double chipTurn = 0;
    for (auto _ : state) {
        std::unique_ptr<ModelsCacheSheet> sheet;
        {
            LoadWatch watch;
            sheet = std::make_unique<ModelsCacheSheet>(QUrl(active), shown.store.container->mainContext());
            sheet->resize(760, 720);
            ChipTurns chipTurns(sheet->findChild<QWidget *>(QStringLiteral("tagFilterStrip")), watch.meter());
            watch.watch(sheet.get());
            watch.watchList(sheet->findChild<VirtualRowList *>());
            sheet->show();
            const ModelsCacheSheet *shown = sheet.get();
            watch.waitUntilSettled(sheet->findChild<VirtualRowList *>(), [shown] {
                return !shown->isLoading()
                       && shown->findChildren<FilterTagChip *>().size() == shown->tags().size();
            });
            figures.add(state, watch);
            chipTurn = std::max(chipTurn, watch.meter().longestMarkedCpuMillis());
        }
        sheet.reset();
        settleTurns();
    }
    figures.report(state);
    state.counters["longestChipTurnCpu_ms"] = chipTurn;
}
BENCHMARK(BM_SheetOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Closing a sheet whose first read is under way: how long the GUI thread
// waits in the sheet's destruction.
void BM_SheetCloseDuringLoad(benchmark::State &state)
{
    ShownSheet &shown = shownSheet();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sheet = std::make_unique<ModelsCacheSheet>(QUrl(), shown.store.container->mainContext());
        sheet->resize(760, 720);
        sheet->show();
        QCoreApplication::processEvents();
        if (!sheet->isLoading())
            state.SkipWithError("the load was over before the sheet closed");
        state.ResumeTiming();
        QElapsedTimer closing;
        closing.start();
        sheet->reject();
        sheet.reset();
        longest = std::max(longest, closing.nsecsElapsed() / 1e6);
        state.PauseTiming();
        settleTurns();
        state.ResumeTiming();
    }
    state.counters["longestClose_ms"] = longest;
}
BENCHMARK(BM_SheetCloseDuringLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// Counts the events delivered on the GUI thread, other than the meter's ticks.
class EventCount : public QObject
{
public:
    explicit EventCount(const bench::StallMeter &meter) : m_meter(meter) { qApp->installEventFilter(this); }
    ~EventCount() override { qApp->removeEventFilter(this); }
    quint64 count() const { return m_count; }

protected:
    bool eventFilter(QObject *object, QEvent *) override
    {
        if (!m_meter.isTicker(object))
            ++m_count;
        return false;
    }

private:
    const bench::StallMeter &m_meter;
    quint64 m_count = 0;
};

// One edit's whole work as the GUI thread does it: the event loop turns until
// the list has nothing left to build or animate and a turn delivers nothing
// (the work's deferred steps, the rows built ahead and the paints are all
// done); then the meter closes its last gap. Each turn ends, as the
// application's loop does, with the widgets let go in it deleted (outside
// exec() processEvents() leaves them). Returns the turns that delivered
// anything, or -1 when the work did not end within 10 s.
int runUntilDone(bench::StallMeter &meter, VirtualRowList *list)
{
    EventCount events(meter);
    QElapsedTimer limit;
    limit.start();
    int turns = 0;
    for (;;) {
        const quint64 before = events.count();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (events.count() == before && !list->isBuilding() && !ViewAnimation::running(list, "transition"))
            break;
        if (events.count() != before)
            ++turns;
        if (limit.elapsed() > 10000) {
            turns = -1;
            break;
        }
    }
    meter.stop();
    return turns;
}

// The shown file cards, by their names.
QStringList shownFileNames(const ShownSheet &shown)
{
    QStringList names;
    const QRect view = shown.list()->viewport()->rect();
    for (QWidget *card : shown.sheet->findChildren<QWidget *>(QStringLiteral("fileCard"))) {
        if (!card->isVisible() || !view.intersects(card->geometry()))
            continue;
        if (auto *name = card->findChild<QLabel *>(QStringLiteral("fileName")))
            names.append(name->text());
    }
    return names;
}

// Each keystroke with every turn until its work is done: the iteration's
// time, "turns" the event-loop turns that did any of it, "guiCpu_ms" the GUI thread's
// CPU time in them, and the longest hold of any of them.
void BM_SheetKeystroke(benchmark::State &state)
{
    ShownSheet &shown = shownSheet();
    auto *search = shown.sheet->findChild<QLineEdit *>(QStringLiteral("searchField"));
    const QString typed = QStringLiteral("shop12");
    int letters = 0;
    double hold = 0;
    double holdCpu = 0;
    double turns = 0;
    double guiCpu = 0;
    for (auto _ : state) {
        const double cpuAtStart = threadCpuMillis();
        bench::StallMeter meter;
        letters = letters % (typed.size() + 1) + 1;
        const QString query = typed.left(letters % (typed.size() + 1));
        search->setText(query);
        const int took = runUntilDone(meter, shown.list());
        guiCpu += threadCpuMillis() - cpuAtStart;
        turns += took;
        hold = std::max(hold, meter.longestMillis());
        holdCpu = std::max(holdCpu, meter.longestCpuMillis());
        state.PauseTiming();
        const QStringList names = shownFileNames(shown);
        const bool matches = std::all_of(names.cbegin(), names.cend(),
            [&query](const QString &name) { return name.contains(query, Qt::CaseInsensitive); });
        if (took < 0 || names.isEmpty() || !matches)
            state.SkipWithError("the keystroke's work did not end with the files it matches shown");
        state.ResumeTiming();
    }
    state.counters["longestHold_ms"] = hold;
    state.counters["longestHoldCpu_ms"] = holdCpu;
    state.counters["turns"] = benchmark::Counter(turns, benchmark::Counter::kAvgIterations);
    state.counters["guiCpu_ms"] = benchmark::Counter(guiCpu, benchmark::Counter::kAvgIterations);
    search->clear();
    settleTurns();
    state.counters["fileCards"] = shown.fileCards();
}
BENCHMARK(BM_SheetKeystroke)->Unit(benchmark::kMillisecond);

void BM_SheetTagEdit(benchmark::State &state)
{
    ShownSheet &shown = shownSheet();
    settleTurns();
    auto *card = shown.sheet->findChild<QWidget *>(QStringLiteral("fileCard"));
    auto *input = card->findChild<QLineEdit *>(QStringLiteral("tagInput"));
    auto *add = card->findChild<QPushButton *>(QStringLiteral("addTagsButton"));
    const auto carries = [card] {
        const QList<QToolButton *> removes = card->findChildren<QToolButton *>(QStringLiteral("removeTagButton"));
        return std::any_of(removes.cbegin(), removes.cend(), [](const QToolButton *remove) {
            return remove->accessibleName() == QLatin1String("Remove tag bench-edit");
        });
    };
    int turn = 0;
    double hold = 0;
    double holdCpu = 0;
    double turns = 0;
    double guiCpu = 0;
    for (auto _ : state) {
        const double cpuAtStart = threadCpuMillis();
        bench::StallMeter meter;
        // Attach and detach in turn: the tag exists after the first round.
        const bool attaching = turn++ % 2 == 0;
        if (attaching) {
            input->setText(QStringLiteral("bench-edit"));
            add->click();
        } else {
            for (QToolButton *remove : card->findChildren<QToolButton *>(QStringLiteral("removeTagButton"))) {
                if (remove->accessibleName() == QLatin1String("Remove tag bench-edit")) {
                    remove->click();
                    break;
                }
            }
        }
        const int took = runUntilDone(meter, shown.list());
        guiCpu += threadCpuMillis() - cpuAtStart;
        turns += took;
        hold = std::max(hold, meter.longestMillis());
        holdCpu = std::max(holdCpu, meter.longestCpuMillis());
        if (took < 0 || carries() != attaching)
            state.SkipWithError("the tag edit's work did not end with the card showing it");
    }
    state.counters["longestHold_ms"] = hold;
    state.counters["longestHoldCpu_ms"] = holdCpu;
    state.counters["turns"] = benchmark::Counter(turns, benchmark::Counter::kAvgIterations);
    state.counters["guiCpu_ms"] = benchmark::Counter(guiCpu, benchmark::Counter::kAvgIterations);
    state.counters["fileCards"] = shown.fileCards();
}
BENCHMARK(BM_SheetTagEdit)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ClearAll(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<BenchStore>(CacheFill{100, 1000, 0, 0, 5000, 20000});
        auto sheet = std::make_unique<ModelsCacheSheet>(QUrl(), store->container->mainContext());
        sheet->load();
        waitForLoad(*sheet);
        state.ResumeTiming();

        QEventLoop loop;
        QObject::connect(sheet.get(), &ModelsCacheSheet::clearFinished, &loop, &QEventLoop::quit);
        double stall = 0;
        double stallCpu = 0;
        {
            bench::StallMeter meter;
            QTimer::singleShot(0, sheet.get(), [&sheet] { startDetached(sheet->clearAll()); });
            loop.exec();
            // The deleted records' links are freed in later turns: those
            // turns count towards the stall, not towards the clear's time.
            state.PauseTiming();
            QEventLoop settle;
            QTimer::singleShot(200, &settle, &QEventLoop::quit);
            settle.exec();
            stall = meter.longestMillis();
            stallCpu = meter.longestCpuMillis();
        }
        state.counters["stall_ms"] = stall;
        state.counters["stall_cpu_ms"] = stallCpu;

        sheet.reset();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClearAll)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClearAllWhileSaving(benchmark::State &state)
{
    const bool waits = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<BenchStore>(CacheFill{100, 1000, 0, 0, 5000, 20000});
        ModelContext &context = store->container->mainContext();
        context.setWaitsForStore(waits);
        auto sheet = std::make_unique<ModelsCacheSheet>(QUrl(), context);
        sheet->load();
        waitForLoad(*sheet);
        state.ResumeTiming();

        QEventLoop loop;
        QObject::connect(sheet.get(), &ModelsCacheSheet::clearFinished, &loop, &QEventLoop::quit);
        QList<ProjectFile *> made;
        int deferred = 0;
        int failed = 0;
        QTimer saver;
        saver.setInterval(20);
        QObject::connect(&saver, &QTimer::timeout, [&] {
            // A file of no project: stored, it shows nowhere in the sheet.
            const QString name = QStringLiteral("during%1.swift").arg(made.size());
            auto *file = new ProjectFile(QUuid::createUuid(), name, QStringLiteral("file:///during/") + name, std::nullopt);
            context.insert(file);
            made.append(file);
            try {
                if (!context.save())
                    ++deferred;
            } catch (const std::exception &) {
                ++failed;
            }
        });
        double stall = 0;
        double stallCpu = 0;
        {
            bench::StallMeter meter;
            saver.start();
            QTimer::singleShot(0, sheet.get(), [&sheet] { startDetached(sheet->clearAll()); });
            loop.exec();
            saver.stop();
            state.PauseTiming();
            // The last deferred save and the tidying of the deleted records.
            QEventLoop settle;
            QTimer::singleShot(200, &settle, &QEventLoop::quit);
            settle.exec();
            for (int turn = 0; turn < 100 && context.hasChanges(); ++turn) {
                QTimer::singleShot(50, &settle, &QEventLoop::quit);
                settle.exec();
            }
            stall = meter.longestMillis();
            stallCpu = meter.longestCpuMillis();
        }
        // Every file made is stored, or went with the clear when stored before it.
        const qsizetype stored = context.fetch<ProjectFile>().size();
        const qsizetype cleared = std::count_if(made.cbegin(), made.cend(), [](ProjectFile *file) { return file->isDeleted(); });
        state.counters["stall_ms"] = stall;
        state.counters["stall_cpu_ms"] = stallCpu;
        state.counters["saves"] = double(made.size());
        state.counters["deferred"] = deferred;
        state.counters["failed"] = failed;
        state.counters["unaccounted"] = double(made.size() - stored - cleared);
        state.counters["pending"] = context.hasChanges() ? 1 : 0;

        sheet.reset();
        store.reset();
        state.ResumeTiming();
    }
    state.SetLabel(waits ? "saves wait for the store" : "saves defer while the store is busy");
}
BENCHMARK(BM_ClearAllWhileSaving)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
