/*
 * Runs real child processes, mostly small sh scripts, in the two ways on offer: a blocking call
 * that returns a result or throws, and an object that works on the event loop and signals its end
 * once. The blocking tests read the exit code, output or exception directly; the event loop tests
 * attach a spy, start, wait if needed and then read the outcome. Where a script starts a process
 * of its own, it writes the pid to a file in a temporary folder, and the test looks that pid up in
 * /proc to see that it is gone.
 */
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/ProcessRunner.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <signal.h>

using namespace doveraz;
using namespace std::chrono_literals;

// Lets QFETCH and addColumn carry these enums as column types in the data tables.
Q_DECLARE_METATYPE(doveraz::ProcessRunner::Error::Kind)
Q_DECLARE_METATYPE(doveraz::ProcessRun::End)

class tst_ProcessRunner : public QObject
{
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
    void failures_data();
    void failures();
    void readsOutputLargerThanAPipe();
    void argumentsReachTheChildWhole();
    void removedVariablesNeverReachTheChild();
    void timeLimitEndsTheWholeGroup();
    void cancelFromAnotherThreadEndsTheRun();
    void runsOnTheEventLoop_data();
    void runsOnTheEventLoop();
    void eventLoopRunReportsStartFailures_data();
    void eventLoopRunReportsStartFailures();
};

// The script travels as a single argument after -c, so only the started sh interprets its quotes,
// variables and redirections.
static ProcessRunner::Request shell(const QString &script)
{
    ProcessRunner::Request request;
    request.program = QStringLiteral("sh");
    request.arguments = {QStringLiteral("-c"), script};
    return request;
}

// Whether the process exists and is not a zombie waiting to be reaped.
static bool isRunning(const QByteArray &pid)
{
    // The state letter follows the command name, which stands in parentheses, so a zombie's line
    // contains ") Z ". A process that is gone has no such file and counts as not running. The pid
    // must not be empty: the path would then be /proc//stat, the system-wide file, which opens and
    // looks like a running process.
    QFile stat(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat"));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

void tst_ProcessRunner::runs_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    // A non-zero exit is a normal result here: run() returns the 3 and does not throw.
    QTest::newRow("exit code is the caller's") << "echo out; exit 3" << QByteArray("out\n") << 3;
    QTest::newRow("streams merged in order") << "echo a; echo b >&2; echo c" << QByteArray("a\nb\nc\n") << 0;
    // cat copies its input until end of file, so it would hang here if stdin were left open with
    // nothing to read.
    QTest::newRow("stdin is empty") << "cat; echo done" << QByteArray("done\n") << 0;
    QTest::newRow("environment added") << "printf %s \"$DOVERAZ_PROBE\"" << QByteArray("probe value") << 0;
}

void tst_ProcessRunner::runs()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    ProcessRunner::Request request = shell(script);
    // Set for each row, though only the last script prints it.
    request.environment.insert(QStringLiteral("DOVERAZ_PROBE"), QStringLiteral("probe value"));
    const ProcessRunner::Result result = ProcessRunner::run(request);
    QCOMPARE(result.output, output);
    QCOMPARE(result.exitCode, exitCode);
}

void tst_ProcessRunner::failures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<ProcessRunner::Error::Kind>("kind");
    using Kind = ProcessRunner::Error::Kind;
    // The script is left empty because no process gets as far as reading it.
    QTest::newRow("not on PATH") << "doveraz-no-such-tool" << "" << "" << Kind::NotFound;
    QTest::newRow("missing working folder") << "sh" << "true" << "/nonexistent/doveraz" << Kind::FailedToStart;
    QTest::newRow("time limit") << "sh" << "sleep 10" << "" << Kind::TimedOut;
    QTest::newRow("killed by a signal") << "sh" << "kill -9 $$" << "" << Kind::Crashed;
}

void tst_ProcessRunner::failures()
{
    QFETCH(QString, program);
    QFETCH(QString, script);
    QFETCH(QString, workingDirectory);
    QFETCH(ProcessRunner::Error::Kind, kind);
    ProcessRunner::Request request = shell(script);
    request.program = program;
    request.workingDirectory = workingDirectory;
    // Applies to each row, but only "sleep 10" lasts long enough to reach it.
    request.timeLimit = 300ms;
    try {
        ProcessRunner::run(request);
        QFAIL("no error thrown");
    } catch (const ProcessRunner::Error &error) {
        QCOMPARE(error.kind(), kind);
        QVERIFY(error.message().has_value() && !error.message()->isEmpty());
        QCOMPARE(error.domain(), QStringLiteral("Doveraz.ProcessError"));
    }
}

void tst_ProcessRunner::readsOutputLargerThanAPipe()
{
    ProcessRunner::Request request;
    request.program = QStringLiteral("head");
    // Far more than a pipe holds, so head blocks until someone reads. A run that waited for the
    // exit before reading would never end.
    request.arguments = {QStringLiteral("-c"), QStringLiteral("8000000"), QStringLiteral("/dev/zero")};
    QCOMPARE(ProcessRunner::run(request).output.size(), 8000000);
}

void tst_ProcessRunner::argumentsReachTheChildWhole()
{
    ProcessRunner::Request request;
    request.program = QStringLiteral("printf");
    // No shell stands between, so spaces, quotes, $(...) and * must arrive as typed. Were the text
    // split, printf would use its format again for each further piece and print more than one pair
    // of brackets.
    request.arguments = {QStringLiteral("[%s]"), QStringLiteral("a b; $(echo no) 'q' \"dq\" *")};
    QCOMPARE(ProcessRunner::run(request).output, QByteArray("[a b; $(echo no) 'q' \"dq\" *]"));
}

void tst_ProcessRunner::removedVariablesNeverReachTheChild()
{
    // Put into this process's own environment, from which the child would otherwise inherit it.
    qputenv("DOVERAZ_SECRET_PROBE", "inherited");
    ProcessRunner::Request request = shell(QStringLiteral("printf '[%s][%s]' \"$DOVERAZ_SECRET_PROBE\" \"$DOVERAZ_ADDED\""));
    request.environment.insert(QStringLiteral("DOVERAZ_ADDED"), QStringLiteral("added"));
    request.removedEnvironment = {QStringLiteral("DOVERAZ_SECRET_PROBE")};
    const QByteArray output = ProcessRunner::run(request).output;
    // Cleared before the comparison, since a failing QCOMPARE returns at once and would leave the
    // variable set for later tests.
    qunsetenv("DOVERAZ_SECRET_PROBE");
    QCOMPARE(output, QByteArray("[][added]"));
}

void tst_ProcessRunner::timeLimitEndsTheWholeGroup()
{
    // The shell starts a long sleep of its own and waits: at the limit both go.
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // $! is the pid of the background sleep, not of the shell; wait keeps the shell alive until
    // the limit.
    ProcessRunner::Request request = shell(QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(pidFile));
    // The sleep is a grandchild, so killing the shell alone would leave it running. A group of
    // their own lets both be ended together.
    request.ownProcessGroup = true;
    request.timeLimit = 500ms;
    QVERIFY_THROWS_EXCEPTION(ProcessRunner::Error, ProcessRunner::run(request));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pid = file.readAll().trimmed();
    QVERIFY(!pid.isEmpty());
    // Polled, because the sleep is not this process's child and may vanish a little after run()
    // has thrown.
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(pid), 10000);
}

// The owner of a run that blocks a pool thread cancels from its own thread:
// the child is killed then and there, long before its time limit.
void tst_ProcessRunner::cancelFromAnotherThreadEndsTheRun()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // The pid is written under another name and then renamed, so once the file exists it is
    // complete. exec lets sleep take over the shell's pid, so $$ names the very process that has
    // to die.
    ProcessRunner::Request request =
        shell(QStringLiteral("echo $$ > '%1.new' && mv '%1.new' '%1' && exec sleep 120").arg(pidFile));
    request.timeLimit = 120s;
    const CancellationToken cancel;
    // The lambda takes its own copy of the token, so cancelling the one outside must reach that
    // copy. Each way the run can end becomes a different string, which the final comparison shows
    // on failure.
    QFuture<QString> run = QtConcurrent::run([request, cancel] {
        try {
            ProcessRunner::run(request, cancel);
            return QStringLiteral("ended by itself");
        } catch (const CancelledError &) {
            return QStringLiteral("cancelled");
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 10000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pid = file.readAll().trimmed();
    cancel.cancel();
    // Before the sleep's end, the child's release on a failed row.
    const auto reap = qScopeGuard([&] {
        // A failed check leaves the function early, while the pool thread could stay blocked for
        // the full 120 s. Killing the child frees it, and the wait ends before the temporary
        // folder is removed.
        if (!run.isFinished())
            ::kill(pid.toInt(), SIGKILL);
        run.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 10000);
    QCOMPARE(run.result(), QStringLiteral("cancelled"));
    // Checked without polling: by the time run() throws, the child itself has to be gone.
    QVERIFY(!isRunning(pid));
    // Cancelled before it starts, nothing is started.
    const ProcessRunner::Request touch = shell(QStringLiteral("touch '%1'").arg(dir.filePath("x")));
    QVERIFY_THROWS_EXCEPTION(CancelledError, ProcessRunner::run(touch, cancel));
    QVERIFY(!QFile::exists(dir.filePath("x")));
}

// Says when a row cancels its token: not at all, before the run is even constructed, or once the
// script has written its pid.
enum class CancelWhen { Never, BeforeStart, WhileRunning };
Q_DECLARE_METATYPE(CancelWhen)

void tst_ProcessRunner::runsOnTheEventLoop_data()
{
    QTest::addColumn<QString>("script"); // %1: a file for the pid of a child of its own
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("graceMs");
    // 0 sets no bound, as the rows that expect their whole output show.
    QTest::addColumn<int>("keptBytes");
    QTest::addColumn<CancelWhen>("cancelWhen");
    QTest::addColumn<ProcessRun::End>("end");
    QTest::addColumn<QString>("output");
    // -1 means that the exit code is not compared.
    QTest::addColumn<int>("exitCode");
    using End = ProcessRun::End;
    const QString spawns = QStringLiteral("sleep 60 & echo $! > '%1'; wait");
    QTest::newRow("exit code") << "echo out; exit 3" << 10000 << 0 << 0 << CancelWhen::Never << End::Exited
                               << "out\n" << 3;
    QTest::newRow("environment filtered") << "printf '[%s][%s]' \"$DOVERAZ_SECRET_PROBE\" \"$DOVERAZ_ADDED\"" << 10000
                                          << 0 << 0 << CancelWhen::Never << End::Exited << "[][added]" << 0;
    // The bound holds for each end: of 20 bytes the first 4 and the last 4 stay, and 20 - 8 = 12
    // are reported as cut.
    QTest::newRow("output bounded") << "printf 0123456789abcdefghij" << 10000 << 0 << 4 << CancelWhen::Never
                                    << End::Exited << "0123\n[… 12 bytes of output cut …]\nghij" << 0;
    // For a crash the exit code is the number of the signal, here 9.
    QTest::newRow("killed by a signal") << "kill -9 $$" << 10000 << 0 << 0 << CancelWhen::Never << End::Crashed
                                        << "" << 9;
    // The shell exits at once, while its sleep lives on and holds the inherited output open. The
    // run must still end as Exited, and well before the 60 s are over.
    QTest::newRow("leftovers end with it") << "sleep 60 & echo $! > '%1'" << 10000 << 0 << 0 << CancelWhen::Never
                                           << End::Exited << "" << 0;
    QTest::newRow("time limit ends the group") << spawns << 300 << 0 << 0 << CancelWhen::Never << End::TimedOut
                                               << "" << -1;
    // An ignored signal stays ignored in child processes, so neither the shell nor its sleep
    // reacts to TERM. Both last beyond the 300 ms limit, and only the kill after another 300 ms of
    // grace ends them.
    QTest::newRow("TERM ignored: killed after the grace")
        << "trap '' TERM; " + spawns << 300 << 300 << 0 << CancelWhen::Never << End::TimedOut << "" << -1;
    // The limit of a minute lies beyond the test's own waits, so only the cancel can end this run
    // in time.
    QTest::newRow("cancel ends the group") << spawns << 60000 << 0 << 0 << CancelWhen::WhileRunning
                                           << End::Cancelled << "" << -1;
    QTest::newRow("cancelled before the start") << "sleep 60" << 60000 << 0 << 0 << CancelWhen::BeforeStart
                                                << End::Cancelled << "" << -1;
}

void tst_ProcessRunner::runsOnTheEventLoop()
{
    QFETCH(QString, script);
    QFETCH(int, limitMs);
    QFETCH(int, graceMs);
    QFETCH(int, keptBytes);
    QFETCH(CancelWhen, cancelWhen);
    QFETCH(ProcessRun::End, end);
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const bool spawns = script.contains(QLatin1String("%1"));
    // arg() is called only where the script has a %1, as QString warns about a missing place
    // marker.
    ProcessRunner::Request request = shell(spawns ? script.arg(pidFile) : script);
    request.ownProcessGroup = true;
    request.timeLimit = std::chrono::milliseconds(limitMs);
    request.terminationGrace = std::chrono::milliseconds(graceMs);
    request.keptOutputBytes = keptBytes;
    request.environment.insert(QStringLiteral("DOVERAZ_ADDED"), QStringLiteral("added"));
    request.removedEnvironment = {QStringLiteral("DOVERAZ_SECRET_PROBE")};
    qputenv("DOVERAZ_SECRET_PROBE", "inherited");
    CancellationToken cancel;
    if (cancelWhen == CancelWhen::BeforeStart)
        cancel.cancel();

    ProcessRun run(request, cancel);
    // Attached before start(), since a run may end within that call and the signal would be
    // missed.
    QSignalSpy ended(&run, &ProcessRun::ended);
    run.start();
    qunsetenv("DOVERAZ_SECRET_PROBE");
    if (cancelWhen == CancelWhen::WhileRunning) {
        // This script writes the pid file in place, so the file may exist while still empty; its
        // size shows that the pid is there.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
        cancel.cancel();
    }
    // wait() looks for a new signal, so after an end already signalled it would sit out its 10 s
    // and fail.
    if (!run.hasEnded())
        QVERIFY(ended.wait(10000));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(run.outcome().end, end);
    QCOMPARE(run.outcome().output, output);
    if (exitCode >= 0)
        QCOMPARE(run.outcome().exitCode, exitCode);
    // However the run ended, the background sleep must be gone as well.
    if (spawns) {
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pid = file.readAll().trimmed();
        QVERIFY(!pid.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!isRunning(pid), 10000);
    }
}

void tst_ProcessRunner::eventLoopRunReportsStartFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory");
    QTest::newRow("not on PATH") << "doveraz-no-such-tool" << "";
    QTest::newRow("missing working folder") << "sh" << "/nonexistent/doveraz";
}

// Where the blocking call throws, this one reports through its outcome. Both rows end as
// FailedToStart, without a separate kind for a program that is not on PATH.
void tst_ProcessRunner::eventLoopRunReportsStartFailures()
{
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    ProcessRunner::Request request = shell(QStringLiteral("true"));
    request.program = program;
    request.workingDirectory = workingDirectory;
    ProcessRun run(request);
    QSignalSpy ended(&run, &ProcessRun::ended);
    run.start();
    if (!run.hasEnded())
        QVERIFY(ended.wait(10000));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(run.outcome().end, ProcessRun::End::FailedToStart);
    QVERIFY(!run.outcome().errorString.isEmpty());
}

DOVERAZ_TEST_MAIN(tst_ProcessRunner)
#include "tst_ProcessRunner.moc"
