// The code editor on a 10,000-line Swift file: the first highlight (parse and
// styles of the whole text in the syntax tree alone; in the editor, the time to
// the first styled screen and the longest hold of the GUI thread, goal under
// 16 ms; the same open for a 10 MB file), and the time from a keystroke to
// restyled text (goal: under 16 ms).
#include "bench/WidgetBenchmarkMain.h"
#include "bench/ThreadClock.h"
#include "Doveraz/Chat/Views/ChatTextEditPane.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/LightweightCodeEditor.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Editor/SwiftSyntaxLexer.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"
#include "Doveraz/Workspace/WorkspaceDocumentSession.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace doveraz;

using doveraz::bench::threadCpuMillis;

namespace {

constexpr int fileLines = 10000;

// Varied Swift: types, functions, strings with interpolation, comments, closures.
QString swiftFile()
{
    static const QString text = [] {
        const QString block = QStringLiteral(
            "/// A model of item %1.\n"
            "struct Item%1: Codable, Hashable {\n"
            "    let id: Int\n"
            "    var name: String = \"item %1\"\n"
            "    private var tags: [String] = []\n"
            "\n"
            "    // Describes the item.\n"
            "    func describe(prefix: String) -> String {\n"
            "        let count = tags.count * 2 + 0x1F\n"
            "        guard count > 0 else { return \"\\(prefix): empty\" }\n"
            "        return tags.map { \"#\\($0)\" }.joined(separator: \", \")\n"
            "    }\n"
            "}\n"
            "\n");
        QString all;
        const int blockLines = int(block.count(u'\n'));
        for (int i = 0; all.count(u'\n') + blockLines <= fileLines; ++i)
            all += block.arg(i);
        while (all.count(u'\n') < fileLines)
            all += QStringLiteral("let filler = 1\n");
        return all;
    }();
    return text;
}

// 10 MB of short lines, as the workspace benchmark's large file.
QString tenMegabyteFile()
{
    static const QString text = [] {
        QString all;
        for (int line = 0; all.size() < 10 * 1024 * 1024; ++line)
            all += QStringLiteral("let value%1 = \"text\" // note\n").arg(line);
        return all;
    }();
    return text;
}

std::unique_ptr<SourceCodeEditorView> openEditor(const QString &text)
{
    auto editor = std::make_unique<SourceCodeEditorView>(
        text, SourceCodeEditorView::Settings{EditorTheme::standard(QPalette()), QFont(QStringLiteral("monospace")), {}},
        nullptr, nullptr);
    editor->resize(900, 700);
    editor->show();
    return editor;
}

void styleEverything(QsciScintilla *view)
{
    view->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
}

// The styles the next paint asks for: those of the visible lines.
void styleVisibleLines(QsciScintilla *view)
{
    const int firstLine = view->firstVisibleLine();
    const int lastLine = firstLine + int(view->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN)) + 1;
    const long first = view->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(firstLine));
    const long last = view->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(lastLine));
    view->SendScintilla(QsciScintillaBase::SCI_COLOURISE, static_cast<unsigned long>(first), last);
}

// One keystroke as the user makes it: types "a", or deletes one character
// backwards; then styles what the next paint asks for.
void pressKey(QsciScintilla *view, bool typing)
{
    const int key = typing ? Qt::Key_A : Qt::Key_Backspace;
    const QString text = typing ? QStringLiteral("a") : QString();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(view, &release);
    styleVisibleLines(view);
}

void BM_TreeParse(benchmark::State &state)
{
    const QByteArray text = swiftFile().toUtf8();
    for (auto _ : state) {
        SwiftSyntaxTree tree;
        tree.setText(text);
        benchmark::DoNotOptimize(tree.lineCount());
    }
}
BENCHMARK(BM_TreeParse)->Unit(benchmark::kMillisecond);

void BM_TreeFirstHighlight(benchmark::State &state)
{
    const QByteArray text = swiftFile().toUtf8();
    for (auto _ : state) {
        SwiftSyntaxTree tree;
        tree.setText(text);
        benchmark::DoNotOptimize(tree.tokenClasses(0, text.size()));
        benchmark::DoNotOptimize(tree.folds(0, tree.lineCount() - 1));
    }
    state.counters["lines"] = fileLines;
}
BENCHMARK(BM_TreeFirstHighlight)->Unit(benchmark::kMillisecond);

// A tree of the 10,000-line file (arg 0) or the 10 MB one, parsed without
// a time limit that a loaded machine would reach; false when it did not parse.
bool parseWhole(benchmark::State &state, SwiftSyntaxTree &tree)
{
    tree.setTimeLimit(std::chrono::minutes(1));
    tree.setText((state.range(0) == 1 ? tenMegabyteFile() : swiftFile()).toUtf8());
    if (!tree.hasTree())
        state.SkipWithError("the text did not parse");
    return tree.hasTree();
}

// The styles and fold levels of one screen (60 lines) in the middle of the
// parsed text, as a paint slice asks for them. Arg 0: the 10,000-line file,
// or 10 MB; arg 1: 1 after an edit further up, reparsed incrementally.
void BM_TreeScreenStyles(benchmark::State &state)
{
    SwiftSyntaxTree tree;
    if (!parseWhole(state, tree))
        return;
    const int firstLine = tree.lineCount() / 2;
    if (state.range(1) == 1) {
        // After an edit further up, reparsed incrementally.
        tree.edit(tree.lineStart(firstLine / 2) + 6, 0, "a", SwiftSyntaxTree::Reparse::incremental);
        if (!tree.hasTree() || tree.isProvisional()) {
            state.SkipWithError("the edit left no exact tree");
            return;
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.tokenClasses(tree.lineStart(firstLine), tree.lineStart(firstLine + 60)));
        benchmark::DoNotOptimize(tree.folds(firstLine, firstLine + 59));
    }
}
BENCHMARK(BM_TreeScreenStyles)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// One typed letter in a name in the middle of the parsed text and its
// deletion, alternating, through the tree alone: the edit, the incremental
// reparse and the ranges to repaint. Arg 0: the 10,000-line file; arg 1: 10 MB.
void BM_TreeKeystroke(benchmark::State &state)
{
    SwiftSyntaxTree tree;
    if (!parseWhole(state, tree))
        return;
    const qsizetype at = tree.text().indexOf("let ", tree.text().size() / 2) + 6;
    bool typing = true;
    for (auto _ : state) {
        if (typing)
            benchmark::DoNotOptimize(tree.edit(at, 0, "a", SwiftSyntaxTree::Reparse::incremental));
        else
            benchmark::DoNotOptimize(tree.edit(at, 1, {}, SwiftSyntaxTree::Reparse::incremental));
        typing = !typing;
    }
    if (!tree.hasTree() || tree.isProvisional())
        state.SkipWithError("the edits left no exact tree");
}
BENCHMARK(BM_TreeKeystroke)->Arg(0)->Arg(1)->Iterations(6)->Unit(benchmark::kMicrosecond);

// Opening the file in the editor until it is all painted, the event loop
// turning as in the application: the text is built on a worker, the parse
// runs on a worker, the visible lines are styled first and the rest in
// slices, and lines wrap when idle. Reported: the time to the first styled
// screen, to the whole file painted, and the longest time the GUI thread was
// held at once (the editor's construction included, and a second of idle
// work after the painting), by the clock and in the thread's own CPU time,
// which a loaded machine does not inflate.
// Arg 0: the 10,000-line Swift file; arg 1: 10 MB (timed until the text is
// shown and three seconds more; its first styled screen, when the parse ends
// in that time, is counted, all_painted_ms is not reached).
void BM_EditorFirstHighlight(benchmark::State &state)
{
    const bool tenMegabytes = state.range(0) == 1;
    const QString text = tenMegabytes ? tenMegabyteFile() : swiftFile();
    const long keyword = tenMegabytes ? 0L : long(text.toUtf8().indexOf("struct Item0"));
    // Fonts and styles are set up once per process, long before a file opens.
    openEditor(QStringLiteral("let warm = 1\n"))->textView()->repaint();
    double firstScreen = 0;
    double shown = 0;
    double whole = 0;
    double longestHold = 0;
    double longestHoldCpu = 0;
    double constructed = 0;
    int turnsOver16 = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuMillis();
        auto editor = openEditor(text);
        QsciScintilla *view = editor->textView();
        double hold = double(clock.nsecsElapsed()) / 1e6;
        double holdCpu = threadCpuMillis() - cpuStart;
        constructed += hold;
        double screenStyledAt = -1;
        double paintedAt = -1;
        double shownAt = -1;
        // Scintilla tells nothing of its idle wrapping: the loop goes on for a
        // while after the rest is done, so its turns are measured too.
        const double idleTail = tenMegabytes ? 3000 : 1000;
        const auto done = [&] {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (shownAt < 0 && !editor->isLoading())
                shownAt = now;
            // The parse of 10 MB may end past its time limit on a loaded
            // machine, leaving the text plain: the window starts when it shows.
            if (tenMegabytes)
                return shownAt >= 0 && now > shownAt + idleTail;
            if (paintedAt < 0 && screenStyledAt >= 0 && editor->lexer()->isUpToDate())
                paintedAt = now;
            return paintedAt >= 0 && now > paintedAt + idleTail;
        };
        while (!done()) {
            QElapsedTimer turn;
            turn.start();
            const double turnCpu = threadCpuMillis();
            QCoreApplication::processEvents();
            const double took = double(turn.nsecsElapsed()) / 1e6;
            hold = std::max(hold, took);
            holdCpu = std::max(holdCpu, threadCpuMillis() - turnCpu);
            if (took > 16) {
                ++turnsOver16;
                if (tenMegabytes)
                    std::fprintf(stderr, "hold of %.1f ms (%.1f ms CPU) at %.0f ms\n", took,
                                 threadCpuMillis() - turnCpu, double(clock.nsecsElapsed()) / 1e6);
            }
            if (screenStyledAt < 0 && !editor->isLoading()
                && view->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(keyword))
                       == int(TokenClass::keyword)) {
                screenStyledAt = double(clock.nsecsElapsed()) / 1e6;
                firstScreen += screenStyledAt;
            }
        }
        whole += paintedAt;
        shown += shownAt;
        longestHold = std::max(longestHold, hold);
        longestHoldCpu = std::max(longestHoldCpu, holdCpu);
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["text_shown_ms"] = shown / runs;
    state.counters["first_screen_ms"] = firstScreen / runs;
    state.counters["all_painted_ms"] = whole / runs;
    state.counters["longest_gui_hold_ms"] = longestHold;
    state.counters["longest_gui_hold_cpu_ms"] = longestHoldCpu;
    state.counters["turns_over_16ms"] = turnsOver16 / runs;
    state.counters["construction_ms"] = constructed / runs;
}
BENCHMARK(BM_EditorFirstHighlight)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorFirstHighlight)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// QScintilla alone taking the text into a wrapping view, as the editor did it
// before (the text set while lines wrap, on the GUI thread) and as it does it
// now (a document built on a worker and switched in, wrapping set after):
// the GUI thread's CPU time in each until the text is shown, whichever turn
// it falls in (the switch has a turn of its own), the worker's not counted.
// Arg 0: 10,000 lines or 10 MB; arg 1: 0 before, 1 now.
void BM_TakingTheText(benchmark::State &state)
{
    const QString text = state.range(0) == 1 ? tenMegabyteFile() : swiftFile();
    const bool onWorker = state.range(1) == 1;
    double guiThread = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CodeTextView view;
        view.setUtf8(true);
        view.resize(900, 700);
        view.show();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const double cpuStart = threadCpuMillis();
        if (onWorker) {
            bool shown = false;
            view.loadInBackground(text, [&](bool) {
                view.setUtf8(true);
                view.setWrapMode(QsciScintilla::WrapWord);
                shown = true;
            });
            while (!shown)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            view.setWrapMode(QsciScintilla::WrapWord);
            view.setText(text);
        }
        guiThread += threadCpuMillis() - cpuStart;
        benchmark::DoNotOptimize(view.length());
    }
    state.counters["gui_thread_ms"] = guiThread / double(state.iterations());
}
BENCHMARK(BM_TakingTheText)->Args({0, 0})->Args({0, 1})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakingTheText)->Args({1, 0})->Args({1, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// The editor pane over the 10,000-line file (or the 10 MB one), shown, its
// text written back to documentText, and loaded (a text this large is taken
// on a worker).
struct ShownPane
{
    explicit ShownPane(const QString &text = swiftFile())
        : documentText(text)
    {
        pane.resize(900, 700);
        pane.show();
        while (pane.sourceEditor()->isLoading())
            QCoreApplication::processEvents();
    }

    QString documentText;
    LightweightCodeEditor pane{{{[this] { return documentText; }, [this](const TextEdit &edit) { edit.applyTo(documentText); }},
                                QUuid::createUuid(), QStringLiteral("file:///bench/Items.swift"), false,
                                QUrl(QStringLiteral("file:///bench/Items.swift")), nullptr},
                               LightweightCodeEditor::InitialState::standard(QPalette())};

    // Styled, then wrapped where a line may be wider than the view (none is
    // in these files, which then stay unwrapped): Scintilla wraps when idle
    // once the lexer is done, asking for styles again as it goes, and tells
    // nothing of its progress, so the loop runs on for a while. Until then
    // the visible lines move.
    void settle()
    {
        QsciScintilla *view = pane.sourceEditor()->textView();
        styleEverything(view);
        QElapsedTimer settling;
        settling.start();
        while (!pane.sourceEditor()->lexer()->isUpToDate() || settling.elapsed() < 5000)
            QCoreApplication::processEvents();
        while (!pane.sourceEditor()->lexer()->isUpToDate())
            QCoreApplication::processEvents();
    }
};

// One typed character in the middle of the file, through the pane (its text
// written back to the document, the completion check), until the visible
// lines carry their new styles. Typing and deleting alternate, so the file
// keeps its size.
// Arg 0: a letter added to a name (the code stays valid); arg 1: a letter
// before a keyword, which leaves a syntax error (the tree is then parsed
// anew, on the worker for a file this large); arg 2: a letter added to a name
// in the middle of the 10 MB file. Timed until the lexer has painted
// everything the keystroke changed. Counters: the keystroke's own handling
// (the key events and the styles of the visible lines, before the event loop
// turns), its median and longest by the clock and in the thread's CPU time,
// and the longest time the GUI thread was held at once, its own handling or
// a turn of the event loop after it.
void BM_KeystrokeToRestyledText(benchmark::State &state)
{
    const bool tenMegabytes = state.range(0) == 2;
    const QString text = tenMegabytes ? tenMegabyteFile() : swiftFile();
    ShownPane editor(text);
    QString &documentText = editor.documentText;
    LightweightCodeEditor &pane = editor.pane;
    QsciScintilla *view = pane.sourceEditor()->textView();
    editor.settle();
    const bool leavesAnError = state.range(0) == 1;
    // Inside a function body: "        guard count > 0 …"; in the 10 MB file "let value… =".
    const int middleLine = tenMegabytes ? view->lines() / 2 : fileLines / 2 + 7;
    view->setCursorPosition(middleLine, leavesAnError ? 8 : tenMegabytes ? 6 : 19);
    view->ensureLineVisible(middleLine);
    QCoreApplication::processEvents();

    bool typing = true;
    std::vector<double> handling;
    std::vector<double> handlingCpu;
    double longestHold = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuMillis();
        pressKey(view, typing);
        const double handled = double(clock.nsecsElapsed()) / 1e6;
        handling.push_back(handled);
        handlingCpu.push_back(threadCpuMillis() - cpuStart);
        longestHold = std::max(longestHold, handled);
        while (!pane.sourceEditor()->lexer()->isUpToDate()) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            longestHold = std::max(longestHold, double(turn.nsecsElapsed()) / 1e6);
        }
        typing = !typing;
    }
    std::sort(handling.begin(), handling.end());
    std::sort(handlingCpu.begin(), handlingCpu.end());
    state.counters["keystroke_handling_median_ms"] = handling[handling.size() / 2];
    state.counters["keystroke_handling_max_ms"] = handling.back();
    state.counters["keystroke_handling_cpu_median_ms"] = handlingCpu[handlingCpu.size() / 2];
    state.counters["keystroke_handling_cpu_max_ms"] = handlingCpu.back();
    state.counters["longest_gui_hold_ms"] = longestHold;
    if (documentText.size() < text.size() - 1)
        state.SkipWithError("the typing did not reach the document");
}
BENCHMARK(BM_KeystrokeToRestyledText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeToRestyledText)->Arg(2)->Iterations(10)->Unit(benchmark::kMillisecond);

// The chat window's editor pane bound to the workspace's document session as
// the chat window binds it, over a real file: the session loads it, the pane
// shows it, and every edit goes through the binding into the document, which
// autosaves it.
struct BoundPane
{
    explicit BoundPane(const QString &text)
    {
        file = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Items.swift")));
        QFile out(file.toLocalFile());
        if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0)
            qFatal("cannot write the bench file");
        out.close();
        session.setSelection(file);
        while (session.codeDocument().fileURL != file)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ChatTextEditPane::Inputs inputs;
        inputs.document.get = [this]() -> const CodeDocument & { return session.codeDocument(); };
        inputs.document.editText = [this](const TextEdit &edit) { session.editDocumentText(edit); };
        inputs.selectedFileURL = file;
        pane = std::make_unique<ChatTextEditPane>(inputs);
        QObject::connect(&session, &WorkspaceDocumentSession::codeDocumentChanged, pane.get(),
                         &ChatTextEditPane::render);
        pane->resize(900, 700);
        pane->show();
        while (source()->isLoading())
            QCoreApplication::processEvents();
    }

    SourceCodeEditorView *source() const { return pane->editor()->sourceEditor(); }

    QTemporaryDir folder;
    QUrl file;
    WorkspaceDocumentSession session{std::chrono::milliseconds(800)};
    std::unique_ptr<ChatTextEditPane> pane;
};

// One turn of the GUI thread's event loop, timed by the clock and in the
// thread's CPU time; false when it found nothing to do.
struct Turn
{
    bool worked = false;
    double millis = 0;
    double cpuMillis = 0;
};

Turn turnEventLoop()
{
    QElapsedTimer clock;
    clock.start();
    const double cpu = threadCpuMillis();
    Turn turn;
    turn.worked = QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
    turn.millis = double(clock.nsecsElapsed()) / 1e6;
    turn.cpuMillis = threadCpuMillis() - cpu;
    return turn;
}

// A keystroke in the middle of the file as the user makes it, through the
// pane into the workspace's document: the key is posted and the event loop
// turns until the lexer has painted all it changed (for 10 MB, after the
// worker's parse). Typing and deleting alternate. Every turn that did work is
// timed whole; counters: the GUI thread's CPU time per keystroke (all the
// turns it caused, idle turns left out), its median and longest, and the
// longest turn by the clock and in CPU time. After each keystroke the
// document's text is checked against the editor's.
// Arg 0: the 10,000-line file; arg 1: 10 MB.
void BM_KeystrokeThroughTheDocument(benchmark::State &state)
{
    const bool tenMegabytes = state.range(0) == 1;
    const QString text = tenMegabytes ? tenMegabyteFile() : swiftFile();
    BoundPane bound(text);
    QsciScintilla *view = bound.source()->textView();
    SwiftSyntaxLexer *lexer = bound.source()->lexer();
    styleEverything(view);
    while (!lexer->isUpToDate())
        QCoreApplication::processEvents();
    const int middleLine = tenMegabytes ? view->lines() / 2 : fileLines / 2 + 7;
    view->setCursorPosition(middleLine, tenMegabytes ? 6 : 19);
    view->ensureLineVisible(middleLine);
    view->setFocus();
    // Scintilla wraps a large text when idle for a long while after it is
    // shown; the keys come once it is done, or after three minutes.
    QElapsedTimer settling;
    settling.start();
    while (turnEventLoop().worked && settling.elapsed() < 180000) {
    }
    const bool settled = !turnEventLoop().worked;
    const double settlingSeconds = double(settling.elapsed()) / 1e3;

    bool typing = true;
    int unstyledKeys = 0;
    qsizetype expectedSize = bound.session.codeDocument().text.size();
    std::vector<double> keyCpu;
    double longestTurn = 0;
    double longestTurnCpu = 0;
    for (auto _ : state) {
        const int key = typing ? Qt::Key_A : Qt::Key_Backspace;
        const QString typed = typing ? QStringLiteral("a") : QString();
        QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, typed));
        QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, typed));
        // Until the lexer is done, then until the loop is idle (what the key
        // left to do, as the wrapping of its line) or two seconds have passed.
        double cpu = 0;
        QElapsedTimer sinceUpToDate;
        QElapsedTimer sinceKey;
        sinceKey.start();
        for (;;) {
            const Turn turn = turnEventLoop();
            if (turn.worked) {
                cpu += turn.cpuMillis;
                longestTurn = std::max(longestTurn, turn.millis);
                longestTurnCpu = std::max(longestTurnCpu, turn.cpuMillis);
            }
            // A parse of 10 MB may give up on a loaded machine, leaving the
            // text plain for good: after a minute the key counts as unstyled.
            if (!lexer->isUpToDate() && sinceKey.elapsed() > 60000) {
                ++unstyledKeys;
                break;
            }
            if (!lexer->isUpToDate()) {
                sinceUpToDate.invalidate();
                if (!turn.worked)
                    QThread::yieldCurrentThread();
                continue;
            }
            if (!sinceUpToDate.isValid())
                sinceUpToDate.start();
            if (!turn.worked || sinceUpToDate.elapsed() > 2000)
                break;
        }
        keyCpu.push_back(cpu);
        state.PauseTiming();
        expectedSize += typing ? 1 : -1;
        const QString &documentText = bound.session.codeDocument().text;
        if (documentText.size() != expectedSize || documentText != view->text()) {
            state.SkipWithError("the document's text is not the editor's");
            return;
        }
        typing = !typing;
        state.ResumeTiming();
    }
    std::sort(keyCpu.begin(), keyCpu.end());
    state.counters["key_gui_cpu_median_ms"] = keyCpu[keyCpu.size() / 2];
    state.counters["key_gui_cpu_max_ms"] = keyCpu.back();
    state.counters["longest_turn_ms"] = longestTurn;
    state.counters["longest_turn_cpu_ms"] = longestTurnCpu;
    state.counters["settled_before_keys"] = settled ? 1 : 0;
    state.counters["keys_left_unstyled"] = unstyledKeys;
    state.counters["settling_s"] = settlingSeconds;
}
BENCHMARK(BM_KeystrokeThroughTheDocument)->Arg(0)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeThroughTheDocument)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

// The styles of the visible lines as the editor holds them, and the byte
// range they cover.
struct VisibleStyles
{
    long start = 0;
    QByteArray styles;
};

VisibleStyles visibleStyles(QsciScintilla *view)
{
    const long firstDisplayLine = view->SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
    const long lines = view->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN);
    const long firstLine = view->SendScintilla(QsciScintillaBase::SCI_DOCLINEFROMVISIBLE, static_cast<unsigned long>(firstDisplayLine));
    const long lastLine = view->SendScintilla(QsciScintillaBase::SCI_DOCLINEFROMVISIBLE,
                                              static_cast<unsigned long>(firstDisplayLine + lines));
    VisibleStyles visible;
    visible.start = view->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(firstLine));
    const long end = view->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(lastLine));
    for (long at = visible.start; at < end; ++at)
        visible.styles += char(view->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(at)));
    return visible;
}

// A keystroke that leaves a syntax error in the 10,000-line file (a letter
// before "guard"), through the pane, timed until the visible lines show the
// styles a fresh parse of the new text gives them: the restyled text the user
// sees, exact. Backspace then mends the line and is timed the same way.
// Counters: the error keystroke to everything painted exactly (the whole
// file), the mending keystroke to its visible styles, and the longest time the
// GUI thread was held at once. The styles of the whole file are checked
// against a fresh parse at the end.
void BM_SyntaxErrorKeystrokeToVisibleStyles(benchmark::State &state)
{
    ShownPane editor;
    LightweightCodeEditor &pane = editor.pane;
    QsciScintilla *view = pane.sourceEditor()->textView();
    SwiftSyntaxLexer *lexer = pane.sourceEditor()->lexer();
    editor.settle();
    const int middleLine = fileLines / 2 + 7; // "        guard count > 0 …"
    view->setCursorPosition(middleLine, 8);
    view->ensureLineVisible(middleLine);
    QCoreApplication::processEvents();

    // What a fresh parse gives the visible lines of either text.
    const QByteArray original = view->text().toUtf8();
    const long caret = view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    QByteArray withError = original;
    withError.insert(caret, 'a');
    const VisibleStyles shown = visibleStyles(view);
    const auto freshVisible = [&](const QByteArray &text, qsizetype extra) {
        SwiftSyntaxTree fresh;
        fresh.setText(text);
        return fresh.tokenClasses(shown.start, shown.start + shown.styles.size() + extra);
    };
    const QByteArray expectedWithError = freshVisible(withError, 1);
    const QByteArray expectedOriginal = freshVisible(original, 0);
    if (shown.styles != expectedOriginal) {
        state.SkipWithError("the visible lines are not styled as a fresh parse styles them");
        return;
    }

    double longestHold = 0;
    double exactTotal = 0;
    double mendTotal = 0;
    // Types (or deletes), then turns the event loop until the visible lines
    // are exact; returns the time that took, and sets exactMs to the time
    // until everything was painted.
    const auto keystroke = [&](bool typing, const QByteArray &expected, double &exactMs) {
        QElapsedTimer clock;
        clock.start();
        pressKey(view, typing);
        longestHold = std::max(longestHold, double(clock.nsecsElapsed()) / 1e6);
        double visibleMs = -1;
        for (;;) {
            if (visibleMs < 0 && visibleStyles(view).styles == expected)
                visibleMs = double(clock.nsecsElapsed()) / 1e6;
            if (visibleMs >= 0 && lexer->isUpToDate())
                break;
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            styleVisibleLines(view);
            longestHold = std::max(longestHold, double(turn.nsecsElapsed()) / 1e6);
        }
        exactMs = double(clock.nsecsElapsed()) / 1e6;
        return visibleMs;
    };
    for (auto _ : state) {
        double exactMs = 0;
        state.SetIterationTime(keystroke(true, expectedWithError, exactMs) / 1e3);
        exactTotal += exactMs;
        mendTotal += keystroke(false, expectedOriginal, exactMs);
    }
    const double runs = double(state.iterations());
    state.counters["error_to_all_exact_ms"] = exactTotal / runs;
    state.counters["mend_to_visible_ms"] = mendTotal / runs;
    state.counters["longest_gui_hold_ms"] = longestHold;

    SwiftSyntaxTree fresh;
    fresh.setText(view->text().toUtf8());
    styleEverything(view);
    QByteArray all;
    for (long at = 0; at < view->length(); ++at)
        all += char(view->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(at)));
    if (all != fresh.tokenClasses(0, fresh.text().size()))
        state.SkipWithError("the file's styles differ from a fresh parse");
}
BENCHMARK(BM_SyntaxErrorKeystrokeToVisibleStyles)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
