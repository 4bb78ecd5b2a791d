// Selecting a 10 MB file in the workspace: how long the GUI thread is held,
// by the workspace alone (selection, history, the read handed to a worker and
// its result applied to the document) and, apart from it, by the editor that
// takes the text over and paints it.

#include "Doveraz/Chat/Views/ChatView.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/LightweightCodeEditor.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Editor/SwiftSyntaxLexer.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "bench/WidgetBenchmarkMain.h"

#include "bench/StallMeter.h"
#include "bench/ThreadClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace doveraz;
using doveraz::bench::StallMeter;

using doveraz::bench::threadCpuMillis;

namespace {

constexpr qsizetype largeFileBytes = 10 * 1024 * 1024;

// A folder holding one Swift file of 10 MB and a small one to go back to.
struct LargeFileFolder
{
    QTemporaryDir dir;
    QUrl large;
    QUrl small;

    LargeFileFolder()
    {
        QByteArray text;
        text.reserve(largeFileBytes + 64);
        for (int line = 0; text.size() < largeFileBytes; ++line)
            text += "let value" + QByteArray::number(line) + " = \"text\" // note\n";
        QFile file(dir.filePath(QStringLiteral("Large.swift")));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        file.close();
        QFile other(dir.filePath(QStringLiteral("Small.swift")));
        other.open(QIODevice::WriteOnly);
        other.write("let small = 1\n");
        other.close();
        large = fileUrl(dir.filePath(QStringLiteral("Large.swift")));
        small = fileUrl(dir.filePath(QStringLiteral("Small.swift")));
    }
};

const LargeFileFolder &folder()
{
    static LargeFileFolder instance;
    return instance;
}

// Selects the file and runs the event loop until the document holds it; the
// GUI thread's longest hold and its total share meanwhile.
struct Selection
{
    double longestStallMillis = 0;
    double guiThreadMillis = 0;
    // Everything the GUI thread ran meanwhile, the 1 ms ticker included.
    double guiThreadCpuMillis = 0;
    // The most CPU time the GUI thread spent in one turn: what a frame waits
    // for, whatever the machine's load.
    double longestTurnCpuMillis = 0;
};

// Whether the chat window's editor shows the document's whole text, styled:
// a large text is taken over and styled in the turns after the document
// holds it.
bool editorSettled(const ChatView &chat, const QString &text)
{
    const auto *pane = chat.findChild<LightweightCodeEditor *>();
    const SourceCodeEditorView *editor = pane ? pane->sourceEditor() : nullptr;
    // The length is the view's own count: reading its text would convert all of
    // it, a turn of the bench's own.
    return editor && !editor->isLoading() && editor->lexer()->isUpToDate()
        && editor->textView()->utf16Length() == text.size();
}

Selection select(WorkspaceController &workspace, const QUrl &file, const ChatView *chat)
{
    Selection result;
    QEventLoop loop;
    QElapsedTimer busy;
    qint64 busyNanos = 0;
    // What runs on the GUI thread for this selection: the call itself and the
    // document change the finished read brings.
    QTimer settled;
    settled.setInterval(1);
    QObject::connect(&settled, &QTimer::timeout, &loop, [&] {
        if (editorSettled(*chat, workspace.codeDocument().text))
            loop.quit();
    });
    QMetaObject::Connection applied =
        QObject::connect(&workspace, &WorkspaceController::codeDocumentChanged, &loop, [&] {
            if (workspace.codeDocument().fileURL != file)
                return;
            if (chat)
                settled.start();
            else
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
        });
    StallMeter meter;
    const double cpuBefore = threadCpuMillis();
    busy.start();
    workspace.setSelection(file);
    busyNanos += busy.nsecsElapsed();
    loop.exec();
    settled.stop();
    if (chat)
        QCoreApplication::processEvents();
    QObject::disconnect(applied);
    result.guiThreadCpuMillis = threadCpuMillis() - cpuBefore;
    result.longestStallMillis = meter.longestMillis();
    result.longestTurnCpuMillis = meter.longestCpuMillis();
    result.guiThreadMillis = busyNanos / 1e6;
    return result;
}

void run(benchmark::State &state, bool withEditor)
{
    QTemporaryDir storeDir;
    auto container = makeDoverazModelContainer(storeDir.filePath(QStringLiteral("store.sqlite")));
    TicketChangeLedger ledger(container->mainContext());
    auto workspace = std::make_unique<WorkspaceController>(container->mainContext());
    std::unique_ptr<ChatView> chat;
    if (withEditor) {
        chat = std::make_unique<ChatView>(*workspace, ledger);
        chat->resize(1200, 800);
        chat->show();
        QCoreApplication::processEvents();
    }
    double longest = 0;
    double share = 0;
    double cpu = 0;
    double longestTurnCpu = 0;
    for (auto _ : state) {
        QElapsedTimer total;
        total.start();
        const Selection selection = select(*workspace, folder().large, chat.get());
        state.SetIterationTime(total.nsecsElapsed() / 1e9);
        longest = std::max(longest, selection.longestStallMillis);
        share += selection.guiThreadMillis;
        cpu += selection.guiThreadCpuMillis;
        state.PauseTiming();
        // Going back to the small file counts for the longest turn too: the
        // editor lets go of the large text then.
        const Selection back = select(*workspace, folder().small, chat.get());
        longestTurnCpu = std::max({longestTurnCpu, selection.longestTurnCpuMillis, back.longestTurnCpuMillis});
        state.ResumeTiming();
    }
    state.counters["longest_gui_stall_ms"] = longest;
    state.counters["selection_call_ms"] = benchmark::Counter(share, benchmark::Counter::kAvgIterations);
    state.counters["gui_thread_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["longest_gui_turn_cpu_ms"] = longestTurnCpu;
    chat.reset();
    workspace.reset();
}

// The workspace alone: nothing renders the document.
void BM_SelectLargeFileWorkspace(benchmark::State &state)
{
    run(state, false);
}
BENCHMARK(BM_SelectLargeFileWorkspace)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// With the chat window's editor taking the text over and painting it.
void BM_SelectLargeFileWithEditor(benchmark::State &state)
{
    run(state, true);
}
BENCHMARK(BM_SelectLargeFileWithEditor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN();
