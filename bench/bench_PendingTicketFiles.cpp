// Resolving the files of 10 suggested tickets, 9 paths each (a main file, 4
// attachments, 4 new files: bare names, paths ending stored URLs, new paths
// and absolute ones), in a project of 50,000 stored files, each checked
// against the project folder. Goal: under 50 ms for the whole set.
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Tickets/Create/PendingAgileTicketSheet.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "WidgetBenchmarkMain.h"
#include "bench/StallMeter.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace doveraz;

namespace {

// Every index that proposals() derives must stay below this count. The highest is 9 * 4999 + 3 =
// 44994, so raising proposalCount to 12 would ask for files past the end.
constexpr int fileCount = 50000;
constexpr int proposalCount = 10;

// Holds the populated store and the project folder. Building it costs 50,000 inserts, so the
// benchmarks share one through sharedFixture().
struct Fixture
{
    // Declared before the container so that it is destroyed after it: the store file lies in this
    // folder, which is removed on destruction.
    QTemporaryDir folder;
    std::unique_ptr<ModelContainer> container;
    Project *project = nullptr;

    Fixture()
    {
        container = makeDoverazModelContainer(folder.filePath(QStringLiteral("store.sqlite")));
        ModelContext &context = container->mainContext();
        const QString root = folder.path() + QStringLiteral("/App");
        project = new Project(QUuid::createUuid(), QStringLiteral("App"), urlString(QUrl::fromLocalFile(root + "/")));
        context.insert(project);
        for (int i = 0; i < fileCount; ++i) {
            const QString name = QStringLiteral("File%1.swift").arg(i);
            // 100 and 7 share no factor, so the files spread over 700 folders of about 71 each.
            // File5000.swift lands in Module0/Sub2.
            const QString path = root + QStringLiteral("/Module%1/Sub%2/").arg(i % 100).arg(i % 7) + name;
            auto *file = new ProjectFile(QUuid::createUuid(), name, urlString(QUrl::fromLocalFile(path)), std::nullopt);
            context.insert(file);
            file->setParent(project);
        }
        // One save covers the project and all its files, instead of one save per file.
        context.save();
        // Only the project folder itself is created on disk; the files exist as records in the
        // store.
        QDir().mkpath(root);
    }

    static QList<SuggestedTicket> proposals()
    {
        QList<SuggestedTicket> list;
        for (int p = 0; p < proposalCount; ++p) {
            // The step spreads the tickets over the whole store: ticket 1 starts at File4999,
            // ticket 9 at File44991.
            const int i = p * 4999;
            SuggestedTicket ticket;
            ticket.title = QStringLiteral("Ticket %1").arg(p);
            ticket.summary = QStringLiteral("Work");
            ticket.priority = QStringLiteral("high");
            ticket.mainFile = QStringLiteral("File%1.swift").arg(i);
            // The first three repeat the folder arithmetic of the constructor, so they match the
            // ends of stored paths. For ticket 1 they are Sub2/File5000.swift, File5001.swift and
            // Module2/Sub4/File5002.swift. The fourth matches no stored file. Changing the folder
            // layout means changing both places.
            ticket.attachments = QList<QString>{
                QStringLiteral("Sub%1/File%2.swift").arg((i + 1) % 7).arg(i + 1),
                QStringLiteral("File%1.swift").arg(i + 2),
                QStringLiteral("Module%1/Sub%2/File%3.swift").arg((i + 3) % 100).arg((i + 3) % 7).arg(i + 3),
                QStringLiteral("Docs/Missing%1.md").arg(p),
            };
            ticket.newFiles = QList<QString>{
                QStringLiteral("Sources/New%1.swift").arg(p),
                QStringLiteral("New%1.swift").arg(p),
                QStringLiteral("Module1/Sub1/Added%1.swift").arg(p),
                QStringLiteral("Tests/New%1Tests.swift").arg(p),
            };
            list.append(ticket);
        }
        return list;
    }
};

Fixture &sharedFixture()
{
    // Built on the first call, which each benchmark makes before its timed loop, so the setup
    // stays out of the measurements.
    static Fixture fixture;
    return fixture;
}

void BM_ResolveProposalFiles(benchmark::State &state)
{
    Fixture &fixture = sharedFixture();
    const QList<SuggestedTicket> proposals = Fixture::proposals();
    // One sheet serves all iterations, so its construction is not timed, and whatever it keeps
    // between calls carries over.
    PendingAgileTicketSheet sheet(proposals, fixture.project, nullptr, {}, {});
    qsizetype resolved = 0;
    for (auto _ : state) {
        const QList<PendingAgileTicketSheet::ResolvedFiles> files = sheet.resolveFiles(proposals);
        // Reset on each pass, so the counter reports one pass, not a sum. Ten tickets with all
        // nine paths kept give 90.
        resolved = 0;
        for (const auto &entry : files)
            resolved += 1 + entry.attachments.size() + entry.newFiles.size();
        benchmark::DoNotOptimize(resolved);
    }
    state.counters["paths"] = double(resolved);
}
BENCHMARK(BM_ResolveProposalFiles)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same resolution as Create makes it: the stored files read off the GUI
// thread. The GUI thread's longest turn (thread CPU) and the whole wait.
void BM_ResolveProposalFilesOffGuiThread(benchmark::State &state)
{
    Fixture &fixture = sharedFixture();
    const QList<SuggestedTicket> proposals = Fixture::proposals();
    PendingAgileTicketSheet sheet(proposals, fixture.project, nullptr, {}, {});
    double longestCpu = 0;
    qsizetype resolved = 0;
    for (auto _ : state) {
        // A fresh meter for each pass, stopped before the results are counted, so the counting is
        // not part of the measured turn.
        bench::StallMeter meter;
        const QList<PendingAgileTicketSheet::ResolvedFiles> files = test::waitFor(sheet.resolveFilesOffGuiThread(proposals));
        meter.stop();
        // The maximum over all passes, not a mean: a single slow turn decides the reported figure.
        longestCpu = std::max(longestCpu, meter.longestCpuMillis());
        resolved = 0;
        for (const auto &entry : files)
            resolved += 1 + entry.attachments.size() + entry.newFiles.size();
    }
    state.counters["paths"] = double(resolved);
    state.counters["longestTurnCpuMs"] = longestCpu;
}
BENCHMARK(BM_ResolveProposalFilesOffGuiThread)->Unit(benchmark::kMillisecond)->MinTime(2);

// For comparison: reading the name and URL of every stored file, which the
// resolution cannot do without.
void BM_ReadFileRecords(benchmark::State &state)
{
    Fixture &fixture = sharedFixture();
    for (auto _ : state) {
        qsizetype total = 0;
        for (ProjectFile *file : fixture.project->files())
            total += file->fileName().size() + file->urlString().size();
        // Using the sum keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadFileRecords)->Unit(benchmark::kMillisecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN();
