// Git status of a 50,000-file repository (directly, and through GitStore: how
// long the GUI thread is held), and parsing a diff of about 50,000 lines.
// The repositories are made once per run in a temporary folder. Also 20,000
// ignore rules asked about 100,000 paths: without wildcards, 20,000 wildcard
// rules, 200 "**" rules whose runs could each take any length, and 20,000
// wildcard rules whose literal runs share their first bytes or stand after a
// character class.
#include "Doveraz/Git/GitCLIService.h"
#include "Doveraz/Git/GitIgnoreMatcher.h"
#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Git/UnifiedDiffParser.h"
#include "support/IgnoreRuleShapes.h"
#include "support/TempGitRepo.h"
#include "TurnTiming.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace doveraz;
using doveraz::test::TempGitRepo;

namespace {

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "bench_Git";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A repository of `folders` folders of 100 tracked files, one file edited
// in each of the first `edited` folders, and `untracked` new files named by
// the pattern.
std::unique_ptr<TempGitRepo> madeRepository(int folders, int edited, const QString &untrackedName, int untracked)
{
    auto made = std::make_unique<TempGitRepo>();
    for (int folder = 0; folder < folders; ++folder)
        for (int file = 0; file < 100; ++file)
            made->writeFile(QStringLiteral("src/m%1/file%2.swift").arg(folder).arg(file),
                            "let value = " + QByteArray::number(folder * 100 + file) + "\n");
    made->commitAll(QStringLiteral("many files"));
    for (int i = 0; i < edited; ++i)
        made->writeFile(QStringLiteral("src/m%1/file%2.swift").arg(i).arg(i % 100), "edited\n");
    for (int i = 0; i < untracked; ++i)
        made->writeFile(untrackedName.arg(i), "new\n");
    return made;
}

// 50,000 tracked files in 500 folders; 200 of them edited, and an untracked
// folder of 100 files (one status entry).
const TempGitRepo &largeRepository()
{
    static const auto repo = madeRepository(500, 200, QStringLiteral("new/untracked%1.swift"), 100);
    return *repo;
}

// A 34,000-line file with every other line edited: about 51,000 diff lines.
const QString &largeDiff()
{
    static const QString diff = [] {
        TempGitRepo repo;
        QByteArray before, after;
        for (int i = 0; i < 34000; ++i) {
            const QByteArray line = "    let line" + QByteArray::number(i) + " = compute(" + QByteArray::number(i) + ")\n";
            before += line;
            after += (i % 2) ? line : "    let line" + QByteArray::number(i) + " = recompute()\n";
        }
        repo.writeFile(QStringLiteral("Big.swift"), before);
        repo.commitAll(QStringLiteral("big"));
        repo.writeFile(QStringLiteral("Big.swift"), after);
        return GitCLIService(repo.url()).diff(QStringLiteral("Big.swift"), true);
    }();
    return diff;
}

void BM_StatusOf50000Files(benchmark::State &state)
{
    const GitCLIService service(largeRepository().url());
    for (auto _ : state) {
        const GitRepoStatus status = service.status();
        benchmark::DoNotOptimize(status);
        if (status.changedFiles.size() != 201)
            state.SkipWithError("unexpected status");
    }
}
BENCHMARK(BM_StatusOf50000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// 5,000 tracked files in 50 folders, 20 of them edited and 5 untracked.
const TempGitRepo &projectRepository()
{
    static const auto repo = madeRepository(50, 20, QStringLiteral("notes%1.txt"), 5);
    return *repo;
}

// Our status of a project beside a plain `git status --porcelain` of it, the
// two taking turns at going first; git_ratio is the median of our time over
// git's. Both sides are checked: 25 entries each.
void BM_StatusAgainstGitOf5000Files(benchmark::State &state)
{
    const TempGitRepo &repo = projectRepository();
    const GitCLIService service(repo.url());
    const auto ours = [&] {
        const GitRepoStatus status = service.status();
        if (status.changedFiles.size() != 25 || status.branch != QStringLiteral("main"))
            state.SkipWithError("unexpected status");
    };
    const auto gitStatus = [&] {
        QProcess git;
        git.setWorkingDirectory(repo.path());
        git.start(QStringLiteral("git"), {QStringLiteral("status"), QStringLiteral("--porcelain")});
        git.waitForFinished(-1);
        if (git.exitCode() != 0 || git.readAllStandardOutput().count('\n') != 25)
            state.SkipWithError("git status failed");
    };
    bench::TimedAgainstTool timed;
    timed.warmUp(ours, gitStatus);
    for (auto _ : state)
        state.SetIterationTime(timed.round(ours, gitStatus) / 1000);
    using bench::median;
    state.counters["status_ms"] = median(timed.ours);
    state.counters["git_status_ms"] = median(timed.tool);
    state.counters["git_ratio"] = timed.ratio();
    state.counters["git_ratio_min"] = timed.lowestRatio();
    state.counters["git_ratio_max"] = timed.highestRatio();
}
BENCHMARK(BM_StatusAgainstGitOf5000Files)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// Iteration time: from creating the store to its first published status.
// Counters: how long the constructor held the GUI thread, and the longest the
// GUI event loop went without running a 1 ms timer while git worked.
void BM_GitStoreRefreshGuiWait(benchmark::State &state)
{
    QCoreApplication &app = application();
    const QUrl root = largeRepository().url();
    double constructorMicros = 0;
    double longestStallMillis = 0;
    for (auto _ : state) {
        QElapsedTimer total;
        total.start();
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longestStall = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
            longestStall = std::max(longestStall, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });

        QElapsedTimer constructor;
        constructor.start();
        GitStore store(root);
        constructorMicros += constructor.nsecsElapsed() / 1000.0;

        QEventLoop loop;
        QObject::connect(&store, &GitStore::statusChanged, &loop, &QEventLoop::quit);
        ticker.start();
        sinceTick.restart();
        loop.exec();
        ticker.stop();
        longestStallMillis += longestStall / 1e6;
        state.SetIterationTime(total.nsecsElapsed() / 1e9);
        if (store.status().changedFiles.size() != 201)
            state.SkipWithError("unexpected status");
    }
    state.counters["gui_constructor_us"] = benchmark::Counter(constructorMicros, benchmark::Counter::kAvgIterations);
    state.counters["gui_longest_stall_ms"] = benchmark::Counter(longestStallMillis, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GitStoreRefreshGuiWait)->Unit(benchmark::kMillisecond)->UseManualTime();

// Our parse beside git's own reading of the same patch (git apply --numstat,
// which parses every line and counts them), the two taking turns at going
// first, after one untimed round of each (see TimedAgainstTool::warmUp);
// git_ratio is the median of our time over git's, with the lowest and
// highest of the rounds' own ratios beside it. Beside them, the process's
// first parse, the one a user's first diff gets (its rows take memory the
// process has not used before), over git's median, since git starts afresh
// every round anyway: parse_process_first_ms and git_ratio_process_first.
// Measured once per process, before the warm-up, so repetitions report that
// same first parse.
// Both sides are checked: every diff line is one row, and git counts the
// patch's changed lines.
void BM_ParseDiffOf50000Lines(benchmark::State &state)
{
    const QString &diff = largeDiff();
    const qsizetype diffLines = diff.count(u'\n');
    QTemporaryDir folder;
    const QString patch = folder.filePath(QStringLiteral("big.patch"));
    {
        QFile file(patch);
        file.open(QIODevice::WriteOnly);
        file.write(diff.toUtf8());
    }
    const auto gitApply = [&] {
        QProcess git;
        git.setWorkingDirectory(folder.path());
        git.start(QStringLiteral("git"), {QStringLiteral("apply"), QStringLiteral("--numstat"), patch});
        git.waitForFinished(-1);
        if (git.exitCode() != 0 || !git.readAllStandardOutput().startsWith("17000\t17000\t"))
            state.SkipWithError("git apply --numstat failed");
    };
    const auto parse = [&] {
        const QList<DiffRow> rows = UnifiedDiffParser::parse(diff);
        if (rows.size() != diffLines)
            state.SkipWithError("unexpected rows");
        benchmark::DoNotOptimize(rows);
    };
    static const double processFirstParse = bench::millisecondsOf(parse);
    bench::TimedAgainstTool timed;
    timed.warmUp(parse, gitApply);
    for (auto _ : state)
        state.SetIterationTime(timed.round(parse, gitApply) / 1000);
    using bench::median;
    state.counters["diff_lines"] = double(diffLines);
    state.counters["parse_process_first_ms"] = processFirstParse;
    state.counters["git_ratio_process_first"] = processFirstParse / median(timed.tool);
    state.counters["parse_ms"] = median(timed.ours);
    state.counters["git_apply_numstat_ms"] = median(timed.tool);
    state.counters["git_ratio"] = timed.ratio();
    state.counters["git_ratio_min"] = timed.lowestRatio();
    state.counters["git_ratio_max"] = timed.highestRatio();
}
BENCHMARK(BM_ParseDiffOf50000Lines)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// A rule set over 100,000 paths, with which of them it ignores known by
// construction.
struct IgnoreRuleSet
{
    QList<GitIgnoreRule> rules;
    QStringList paths;
    std::vector<bool> ignores; // one a path
};

template<typename Path, typename Ignores>
IgnoreRuleSet ignoreRuleSet(const QString &text, Path path, Ignores ignores)
{
    IgnoreRuleSet result;
    result.rules = GitIgnoreRule::parse(text, QStringLiteral("/p"));
    for (int n = 0; n < 100000; ++n) {
        result.paths.append(path(n));
        result.ignores.push_back(ignores(n));
    }
    return result;
}

// 20,000 rules without wildcards, of a project's three kinds: file names,
// paths from the root, folder names (with a negation last), over 100,000
// files /p/src/m<folder>/file<n>.swift, 200 to a folder. They ignore the
// files whose n is divisible by 10, n ending in 5 after a multiple of 20,
// all of folder m7, but file1400.swift.
const IgnoreRuleSet &plainIgnoreRules()
{
    static const IgnoreRuleSet made = [] {
        QString text;
        for (int n = 0; n < 100000; n += 10)
            text += QStringLiteral("file%1.swift\n").arg(n);
        for (int n = 5; n < 100000; n += 20)
            text += QStringLiteral("src/m%1/file%2.swift\n").arg(n / 200).arg(n);
        for (int i = 0; i < 4998; ++i)
            text += QStringLiteral("tmp%1/\n").arg(i);
        text += QStringLiteral("m7/\n!file1400.swift\n");
        return ignoreRuleSet(
            text, [](int n) { return QStringLiteral("/p/src/m%1/file%2.swift").arg(n / 200).arg(n); },
            [](int n) { return n != 1400 && (n % 10 == 0 || n % 20 == 5 || n / 200 == 7); });
    }();
    return made;
}

// 20,000 wildcard rules m*<n>?x* over the same folders, where every 50th
// file is m<n>.x (which m*0?x* alone already ignores) and the others match
// none: the folders m<k> begin as the rules do, but hold no "x".
const IgnoreRuleSet &wildcardIgnoreRules()
{
    static const IgnoreRuleSet made = [] {
        QString text;
        for (int n = 0; n < 20000; ++n)
            text += QStringLiteral("m*%1?x*\n").arg(n);
        return ignoreRuleSet(
            text,
            [](int n) {
                return n % 50 == 0 ? QStringLiteral("/p/src/m%1/m%2.x").arg(n / 200).arg(n)
                                   : QStringLiteral("/p/src/m%1/file%2.swift").arg(n / 200).arg(n);
            },
            [](int n) { return n % 50 == 0; });
    }();
    return made;
}

// 200 "**" rules of many runs that each could take any length, over paths
// full of the letter the runs are made of: a/**a**a**a**b<n> below folders
// of a's. Every 100th file ends in b<n> and is ignored.
const IgnoreRuleSet &doubleStarIgnoreRules()
{
    static const IgnoreRuleSet made = [] {
        QString text;
        for (int n = 0; n < 200; ++n)
            text += QStringLiteral("a/**a**a**a**b%1\n").arg(n);
        const QString as(16, u'a');
        return ignoreRuleSet(
            text,
            [&](int n) {
                const QString name = n % 100 == 0 ? QStringLiteral("b%1").arg(n % 200) : QStringLiteral("c%1").arg(n);
                return QStringLiteral("/p/a/%1%2/%1/%1%3").arg(as).arg(n / 200).arg(name);
            },
            [](int n) { return n % 100 == 0; });
    }();
    return made;
}

// 20,000 rules of one of the shapes above, over 100,000 paths below /p.
IgnoreRuleSet shapedIgnoreRules(const test::IgnoreRuleShapes &shapes)
{
    return ignoreRuleSet(
        shapes.text(5000), [&](int n) { return QStringLiteral("/p/") + shapes.path(n); },
        test::IgnoreRuleShapes::ignores);
}

// Asks about the first `count` paths; the check is the number ignored.
template<typename Ask>
void askIgnoreRules(benchmark::State &state, const IgnoreRuleSet &set, qsizetype rules, Ask ask)
{
    const int count = int(state.range(0));
    const int expected = int(std::count(set.ignores.begin(), set.ignores.begin() + count, true));
    if (set.rules.size() != rules)
        state.SkipWithError("the rules were not all read");
    QElapsedTimer timer;
    qint64 nanoseconds = 0;
    for (auto _ : state) {
        timer.start();
        const int ignored = ask(set, count);
        nanoseconds += timer.nsecsElapsed();
        if (ignored != expected)
            state.SkipWithError("wrong number of ignored paths");
    }
    state.counters["rules"] = double(set.rules.size());
    state.counters["paths"] = count;
    state.counters["ignored"] = expected;
    state.counters["per_path_us"] = nanoseconds / 1e3 / double(state.iterations()) / count;
    state.counters["paths_per_s"] = count * double(state.iterations()) / (nanoseconds / 1e9);
}

// The index build's way: a matcher made from the rules, then every path.
int askMatcher(const IgnoreRuleSet &set, int count)
{
    const GitIgnoreMatcher matcher(set.rules);
    int ignored = 0;
    for (int n = 0; n < count; ++n)
        ignored += matcher.isIgnored(set.paths.at(n), false);
    return ignored;
}

void BM_IgnoreRulesMatcher(benchmark::State &state)
{
    askIgnoreRules(state, plainIgnoreRules(), 20000, askMatcher);
}
BENCHMARK(BM_IgnoreRulesMatcher)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every rule tried for every path, as before the matcher: over the first
// 1,000 paths only, since its time grows with paths times rules (all 100,000
// would take about a hundred times as long).
void BM_IgnoreRulesOneByOne(benchmark::State &state)
{
    askIgnoreRules(state, plainIgnoreRules(), 20000, [](const IgnoreRuleSet &set, int count) {
        int ignored = 0;
        for (int n = 0; n < count; ++n)
            ignored += GitIgnoreRule::isIgnored(set.paths.at(n), false, set.rules);
        return ignored;
    });
}
BENCHMARK(BM_IgnoreRulesOneByOne)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Wildcard rules the matcher cannot look up; /10 as well, for a matcher that
// tries each of them for every path.
void BM_IgnoreRulesMatcherWildcards(benchmark::State &state)
{
    askIgnoreRules(state, wildcardIgnoreRules(), 20000, askMatcher);
}
BENCHMARK(BM_IgnoreRulesMatcherWildcards)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IgnoreRulesMatcherDoubleStars(benchmark::State &state)
{
    askIgnoreRules(state, doubleStarIgnoreRules(), 200, askMatcher);
}
BENCHMARK(BM_IgnoreRulesMatcherDoubleStars)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rules whose literal runs all begin alike ("generated", "/gen"), and rules
// that each open with a character class; every path holds those first
// bytes. /200 as well, for a matcher that tries most rules for every path.
void BM_IgnoreRulesMatcherSharedFirstBytes(benchmark::State &state)
{
    static const IgnoreRuleSet set = shapedIgnoreRules(test::sharedFirstBytesShapes);
    askIgnoreRules(state, set, 20000, askMatcher);
}
BENCHMARK(BM_IgnoreRulesMatcherSharedFirstBytes)->Arg(200)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IgnoreRulesMatcherClassFirst(benchmark::State &state)
{
    static const IgnoreRuleSet set = shapedIgnoreRules(test::classFirstShapes);
    askIgnoreRules(state, set, 20000, askMatcher);
}
BENCHMARK(BM_IgnoreRulesMatcherClassFirst)->Arg(200)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
