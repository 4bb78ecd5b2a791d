// The batch generator sheet over a large project: 20,000 files, 500 tags
// (each on 1 in 10 … 1 in 59 of the files, about 350,000 links), 10 groups of
// three tags each.
//  - Toggle: one tick in a group card, which recomputes that group's file
//    count and the counts texts (the goal: under 16 ms).
//  - Selection: one tick in the Single Tag list.
//  - Load: the sheet's load until its lists are filled and shown, with the
//    longest event-loop turn on the GUI thread in CPU time (the goal: 10 ms).
//  - LoadAmongProjects: the same load in a store that holds two more
//    projects like it, with tags of their own: three times the links, of
//    which the sheet needs a third.
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Tickets/Create/AgileTicketGeneratorSheet.h"
#include "Doveraz/Tickets/Create/AgileTicketGeneratorTagList.h"
#include "Doveraz/Workspace/ProjectRootURLKey.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ViewEnvironment.h"
#include "WidgetBenchmarkMain.h"
#include "bench/StallMeter.h"
#include "support/GeneratorTagRows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

using namespace doveraz;

namespace {

constexpr int fileCount = 20000;
constexpr int tagCount = 500;
constexpr int groupCount = 10;
const QString root = QStringLiteral("file:///bench/project/");

struct BenchStore
{
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container;

    // The bench project first, then `otherProjects` more like it.
    explicit BenchStore(int otherProjects = 0)
    {
        container = makeDoverazModelContainer(dir.filePath(QStringLiteral("store.sqlite")));
        ModelContext &context = container->mainContext();
        context.setAutosaveEnabled(false);
        addProject(context, QStringLiteral("Bench"), root, false);
        for (int p = 0; p < otherProjects; ++p)
            addProject(context, QStringLiteral("Other %1").arg(p), QStringLiteral("file:///bench/other-%1/").arg(p), true);
        context.save();
    }

    // The bench project's tags have no project; another's are its own, so
    // that their names may repeat the bench project's.
    static void addProject(ModelContext &context, const QString &projectName, const QString &projectRoot, bool ownTags)
    {
        auto *project = new Project(QUuid::createUuid(), projectName, projectRoot);
        context.insert(project);
        QList<ProjectFile *> files;
        files.reserve(fileCount);
        for (int f = 0; f < fileCount; ++f) {
            const QString name = QStringLiteral("Sources/File%1.swift").arg(f);
            auto *file = new ProjectFile(QUuid::createUuid(), name, projectRoot + name, std::nullopt);
            file->setParent(project);
            files.append(file);
        }
        for (int t = 0; t < tagCount; ++t) {
            auto *tag = new FileTag(QStringLiteral("tag-%1").arg(t));
            const int every = 10 + t % 50;
            QList<ProjectFile *> tagged;
            for (int f = t % every; f < fileCount; f += every)
                tagged.append(files[f]);
            tag->setFiles(tagged);
            if (ownTags)
                tag->setParent(project);
            context.insert(tag);
        }
    }
};

// A tag's row in a list, clicked as the pointer would: press and release.
struct TagRow
{
    AgileTicketGeneratorTagList *list = nullptr;
    QModelIndex index;

    static TagRow of(QWidget *scope, const QString &name)
    {
        const QModelIndex index = test::tagRow(scope, name);
        if (!index.isValid())
            qFatal("no row for %s", qPrintable(name));
        return {test::tagList(scope), index};
    }
    void click() const
    {
        const QPointF point = list->visualRect(index).center();
        const QPointF global = list->viewport()->mapToGlobal(point);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, point, global, Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &event);
        }
    }
};

struct BenchSheet
{
    BenchStore store;
    QWidget window;
    AgileTicketGeneratorSheet *sheet = nullptr;

    explicit BenchSheet(int otherProjects = 0)
        : store(otherProjects)
    {
        ViewEnvironment::setValue(&window, ViewEnvironment::modelContextKey, &store.container->mainContext());
        ProjectRootURLKey::publish(&window)->setValue(QUrl(root));
        window.show();
        sheet = new AgileTicketGeneratorSheet([](const QList<AgileTicket *> &) {}, &window);
        sheet->show();
        waitUntilFilled();
        for (int g = 1; g < groupCount; ++g)
            sheet->addGroup();
        const QList<QWidget *> cards = groupCards();
        for (int g = 0; g < cards.size(); ++g) {
            for (int k = 0; k < 3; ++k)
                TagRow::of(cards[g], QStringLiteral("tag-%1").arg(g * 7 + k * 3)).click();
        }
        QApplication::processEvents();
    }

    // Turns the event loop until the load under way has filled the lists.
    void waitUntilFilled()
    {
        QEventLoop loop;
        QObject::connect(sheet, &AgileTicketGeneratorSheet::listsFilled, &loop, &QEventLoop::quit);
        if (sheet->isLoading())
            loop.exec();
        QApplication::processEvents();
    }

    QList<QWidget *> groupCards() const
    {
        return sheet->findChild<QWidget *>(QStringLiteral("tagGroupsPage"))->findChildren<QWidget *>(QStringLiteral("groupCard"));
    }
    // Every list's rows: a load that stopped short would be quick too.
    qsizetype rowCount() const
    {
        qsizetype rows = 0;
        for (const AgileTicketGeneratorTagList *list : sheet->findChildren<AgileTicketGeneratorTagList *>())
            rows += list->rowCount();
        return rows;
    }
};

// Made for the first row that needs it; dropped while the application runs.
BenchSheet &benchSheet()
{
    static BenchSheet *shared = bench::dropAfterLastRow(new BenchSheet);
    return *shared;
}

void BM_GroupToggle(benchmark::State &state)
{
    BenchSheet &bench = benchSheet();
    QWidget *card = bench.groupCards().at(5);
    const TagRow row = TagRow::of(card, QStringLiteral("tag-20"));
    auto *counts = card->findChild<QLabel *>(QStringLiteral("groupCounts"));
    for (auto _ : state) {
        row.click();
        benchmark::DoNotOptimize(counts->text().size());
    }
    state.SetLabel(counts->text().toStdString());
}
BENCHMARK(BM_GroupToggle)->Unit(benchmark::kMillisecond);

// The same tick followed by the event loop's turn: layout and painting of the
// changed texts included.
void BM_GroupToggleShown(benchmark::State &state)
{
    BenchSheet &bench = benchSheet();
    bench.sheet->findChild<QWidget *>(QStringLiteral("tagGroupsMode"))->metaObject()->invokeMethod(
        bench.sheet->findChild<QWidget *>(QStringLiteral("tagGroupsMode")), "click");
    QApplication::processEvents();
    QWidget *card = bench.groupCards().at(0);
    // A lone large tag: its 2,000 files are the set walked.
    TagRow::of(card, QStringLiteral("tag-3")).click();
    TagRow::of(card, QStringLiteral("tag-6")).click();
    const TagRow row = TagRow::of(card, QStringLiteral("tag-0"));
    for (auto _ : state) {
        row.click();
        QApplication::processEvents();
    }
    state.SetLabel(card->findChild<QLabel *>(QStringLiteral("groupCounts"))->text().toStdString());
}
BENCHMARK(BM_GroupToggleShown)->Unit(benchmark::kMillisecond);

void BM_SingleTagToggle(benchmark::State &state)
{
    BenchSheet &bench = benchSheet();
    const TagRow row = TagRow::of(bench.sheet->findChild<QWidget *>(QStringLiteral("singleTagPage")), QStringLiteral("tag-42"));
    for (auto _ : state) {
        row.click();
        benchmark::DoNotOptimize(bench.sheet->selectedTagIDs().size());
    }
}
BENCHMARK(BM_SingleTagToggle)->Unit(benchmark::kMillisecond);

void load(benchmark::State &state, BenchSheet &bench)
{
    double longestTurn = 0;
    for (auto _ : state) {
        bench::StallMeter meter;
        bench.sheet->loadProjectData();
        bench.waitUntilFilled();
        meter.stop();
        longestTurn = std::max(longestTurn, meter.longestCpuMillis());
    }
    state.counters["longest_turn_cpu_ms"] = longestTurn;
    const auto rows = bench.rowCount();
    state.SetLabel(std::to_string(bench.sheet->tags().size()) + " tags, " + std::to_string(rows) + " rows");
}

void BM_Load(benchmark::State &state)
{
    load(state, benchSheet());
}
BENCHMARK(BM_Load)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LoadAmongProjects(benchmark::State &state)
{
    static BenchSheet *shared = bench::dropAfterLastRow(new BenchSheet(2));
    load(state, *shared);
}
BENCHMARK(BM_LoadAmongProjects)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
