// The file diff view over a diff of about 51,000 lines, run by hand: the
// store's status tick after the file changed (a changed diff: git, the parse
// and the new rows; changed in a few rows, or in every row) and the tick
// where nothing changed (git and the comparison with the shown diff), shown in a
// 900x700 view scrolled halfway down. Times the
// whole reload and how long the GUI event loop went without turning (the
// longest gap between two turns of a 1 ms timer) and the most CPU time the
// GUI thread used between two turns, so a machine busy with other work shows
// in the first but not in the second. Both are the longest of all ticks
// (one slow tick of six is a hold the user sees, however quick the others
// are), with the number of ticks that had a turn of more than 10 ms of GUI
// CPU beside them.
#include "Doveraz/Git/GitDiffFileView.h"
#include "Doveraz/Git/GitStore.h"
#include "support/TempGitRepo.h"
#include "StallMeter.h"
#include "WidgetBenchmarkMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QSignalSpy>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace doveraz;
using doveraz::test::TempGitRepo;

namespace {

constexpr int fileLines = 34000;
// The most GUI-thread CPU time a turn may take, in milliseconds.
constexpr double turnBudgetMillis = 10;

// Every other line of the committed file edited; version 1 has one more line
// and, where every row changes, the other half of the lines edited.
QByteArray editedFile(int version, bool everyRowChanges)
{
    const int edited = everyRowChanges && version == 1 ? 1 : 0;
    QByteArray text;
    for (int i = 0; i < fileLines; ++i) {
        const QByteArray number = QByteArray::number(i);
        text += (i % 2 != edited) ? "    let line" + number + " = compute(" + number + ")\n"
                                  : "    let line" + number + " = recompute()\n";
    }
    if (version == 1)
        text += "    let added = 1\n";
    return text;
}

void BM_DiffViewStatusTickOf50000Lines(benchmark::State &state)
{
    // 0: the tick's diff differs from the shown one in a few rows (the added
    // line, the hunk header and the blob names); 1: in every row; 2: the
    // file is as shown, the tick the store makes every 15 seconds.
    const bool everyRowChanges = state.range(0) == 1;
    const bool unchanged = state.range(0) == 2;
    state.SetLabel(unchanged ? "unchanged" : everyRowChanges ? "every row changed" : "a few rows changed");
    TempGitRepo repo;
    QByteArray committed;
    for (int i = 0; i < fileLines; ++i)
        committed += "    let line" + QByteArray::number(i) + " = compute(" + QByteArray::number(i) + ")\n";
    repo.writeFile(QStringLiteral("Big.swift"), committed);
    repo.commitAll(QStringLiteral("big"));
    repo.writeFile(QStringLiteral("Big.swift"), editedFile(0, everyRowChanges));
    GitStore store(repo.url());
    {
        QSignalSpy published(&store, &GitStore::statusChanged);
        published.wait(30000);
    }
    GitDiffFileView view(&store, QUrl::fromLocalFile(repo.filePath(QStringLiteral("Big.swift"))), true, 56);
    {
        QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
        view.resize(900, 700);
        view.show();
        loaded.wait(60000);
    }
    auto *rowsView = view.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    rowsView->verticalScrollBar()->setValue(rowsView->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();

    double longestStall = 0;
    double longestCpu = 0;
    int ticksOverBudget = 0;
    int version = 0;
    for (auto _ : state) {
        if (!unchanged) {
            version = 1 - version;
            repo.writeFile(QStringLiteral("Big.swift"), editedFile(version, everyRowChanges));
        }
        const QTextDocument *documentBefore = rowsView->document();
        const int revisionBefore = documentBefore->revision();
        const int scrolled = rowsView->verticalScrollBar()->value();
        QElapsedTimer total;
        total.start();
        QEventLoop loop;
        QObject::connect(&view, &GitDiffFileView::rowsLoaded, &loop, &QEventLoop::quit);
        {
            bench::StallMeter meter;
            emit store.statusChanged(); // the store's tick
            loop.exec();
            // The turn that shows the rows, and the paint after it.
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec();
            meter.stop(); // the last turn too
            longestStall = std::max(longestStall, meter.longestMillis());
            longestCpu = std::max(longestCpu, meter.longestCpuMillis());
            if (meter.longestCpuMillis() > turnBudgetMillis)
                ++ticksOverBudget;
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        const bool added = rowsView->document()->lastBlock().text().contains(QStringLiteral("let added = 1"));
        if (added != (version == 1) || view.rows().size() < 51000 || rowsView->verticalScrollBar()->value() != scrolled)
            state.SkipWithError("the changed diff was not shown in place");
        else if (unchanged && (rowsView->document() != documentBefore || documentBefore->revision() != revisionBefore))
            state.SkipWithError("the unchanged diff was shown again");
    }
    state.counters["gui_longest_stall_ms"] = longestStall;
    state.counters["gui_longest_cpu_ms"] = longestCpu;
    state.counters["gui_ticks_over_10ms_cpu"] = ticksOverBudget;
}
BENCHMARK(BM_DiffViewStatusTickOf50000Lines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
