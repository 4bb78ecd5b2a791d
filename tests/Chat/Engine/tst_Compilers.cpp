/*
 * Exercises ShellCompiler from the check of the command's first word, through running it in a
 * shell, to picking error lines out of its output. Most run tests go through runCheck(), which
 * starts a check and returns at once with a shared CheckResult, and waitForCompletion(), which
 * runs the event loop until the completion has filled it. Tests that need to know whether a
 * process has ended have the command write its process ID to a file in the project folder. The
 * time limit lives in QSettings and the API key in the environment, both shared by the whole
 * process, so init() and cleanup() reset them around the tests.
 */
#include "Doveraz/Chat/Engine/ProjectCompiler.h"
#include "Doveraz/Chat/Engine/ShellCompiler.h"
#include "Doveraz/Chat/Engine/ShellCompilerError.h"
#include "Doveraz/Chat/Engine/ShellRunner.h"
#include "support/PeakMemory.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>


using namespace doveraz;

namespace {

// What one completion delivered. It is held by shared_ptr in both the test and the callback, so a
// completion that arrives after a failed test has returned still writes to live memory.
struct CheckResult
{
    QString output;
    QStringList errorLines;
    // A counter and not a flag, so that a second completion for the same check can be seen.
    int completions = 0;
    bool onMainThread = false;
};

// Runs one check through the Compiler interface and waits for its completion.
std::shared_ptr<CheckResult> runCheck(const Compiler &compiler, const QString &root,
                                      const CancellationToken &cancel = CancellationToken())
{
    auto result = std::make_shared<CheckResult>();
    // Callers pass a temporary ShellCompiler that is destroyed at the end of their statement,
    // while the command still runs. A check must therefore not depend on the compiler object after
    // compile() returns.
    compiler.compile(
        root,
        [result](const QString &output, const QStringList &errorLines) {
            result->output = output;
            result->errorLines = errorLines;
            result->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++result->completions;
        },
        cancel);
    return result;
}

// Returns false on timeout. qWaitFor() processes events while it waits, and this is what lets a
// completion queued for the main thread arrive; a plain sleep would block it.
bool waitForCompletion(const std::shared_ptr<CheckResult> &result, int timeoutMs = 30'000)
{
    return QTest::qWaitFor([&] { return result->completions > 0; }, timeoutMs);
}

// A process counts as gone when it no longer exists or is only a zombie
// waiting for a parent that does not reap (as in some containers).
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The line reads like "4711 (sleep) Z 1", with the program name in parentheses. The name may
    // itself contain ")", so the last one is taken; here it is at index 11, and 11 + 2 = 13 is the
    // state letter.
    const qsizetype close = text.lastIndexOf(')');
    // If the process ends between open and read, the text can be empty and no ")" is found. That
    // counts as not gone yet, and the callers poll again.
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

} // namespace

class tst_Compilers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each data row, not just once per test
    // function.
    void init();
    void cleanup();

    void validate_data();
    void validate();
    void validateNeverRunsTheName();
    void description();
    void parseErrors_data();
    void parseErrors();

    void compile_data();
    void compile();
    void runsInTheRootFolder();
    void completionComesLaterOnTheMainThread();
    void apiKeyIsNotInherited();
    void unstartableShellReportsLaunchFailure();
    void hugeOutputIsKeptWithinBounds();
    void whatTheShellLeavesRunningEndsWithIt_data();
    void whatTheShellLeavesRunningEndsWithIt();
    void hangPastTheLimitEndsTheProcessGroup_data();
    void hangPastTheLimitEndsTheProcessGroup();
    void cancelEndsTheCheck_data();
    void cancelEndsTheCheck();
    void timeoutSetting_data();
    void timeoutSetting();
    void checksRunSideBySide();

private:
    // The project folder of the current row. init() replaces it each time, so a pid or marker file
    // left by an earlier row cannot be mistaken for a new one.
    std::unique_ptr<QTemporaryDir> m_root;
};

void tst_Compilers::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QSettings().remove(QStringLiteral("buildCommandTimeoutSeconds"));
}

void tst_Compilers::cleanup()
{
    // Done here and not at the end of the tests, because a failing QVERIFY or QCOMPARE returns
    // from the test function at once, while cleanup() still runs.
    QSettings().remove(QStringLiteral("buildCommandTimeoutSeconds"));
    qunsetenv("OPENAI_API_KEY");
}

void tst_Compilers::validate_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("folder"); // where the build runs: "project" (holds an executable build.sh), "" for the app's own
    QTest::addColumn<int>("code"); // 0: passes
    QTest::addColumn<QString>("message");
    QTest::newRow("program on PATH") << "ls -la" << "" << 0 << "";
    QTest::newRow("absolute path") << "/usr/bin/env true" << "" << 0 << "";
    // The first word is a shell builtin, so validation may not insist on a program file of that
    // name.
    QTest::newRow("builtin first word") << "cd . && true" << "" << 0 << "";
    QTest::newRow("leading spaces and tab") << " \t ls -la" << "" << 0 << "";
    QTest::newRow("empty") << "" << "" << 400 << "Build command is empty.";
    QTest::newRow("only spaces") << "    " << "" << 400 << "Build command is empty.";
    QTest::newRow("only white space") << " \t \n " << "" << 400 << "Build command is empty.";
    // Only the first word is looked up and named in the message; the flag is left out.
    QTest::newRow("missing executable") << "doveraz-no-such-tool --flag" << "" << 404
                                        << "Command executable 'doveraz-no-such-tool' not found in PATH.";
    QTest::newRow("missing path") << "./doveraz-no-such-script.sh" << "" << 404
                                  << "Command executable './doveraz-no-such-script.sh' not found in PATH.";
    // The build runs in the project's folder: its own script is found there,
    // wherever the application was started.
    QTest::newRow("script of the folder the build runs in") << "./build.sh --all" << "project" << 0 << "";
    QTest::newRow("script missing from that folder") << "./doveraz-no-such-script.sh" << "project" << 404
                                                     << "Command executable './doveraz-no-such-script.sh' not found in PATH.";
    QTest::newRow("program on PATH from that folder") << "ls" << "project" << 0 << "";
}

void tst_Compilers::validate()
{
    QFETCH(QString, command);
    QFETCH(QString, folder);
    QFETCH(int, code);
    QFETCH(QString, message);
    QString runsIn;
    if (folder == QLatin1String("project")) {
        runsIn = m_root->path();
        QFile script(m_root->filePath(QStringLiteral("build.sh")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 1\n");
        script.close();
        // A newly written file is not executable, and the row needs a script that can be run from
        // the project folder.
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        // Not found from the application's own folder: the lookup is made where the build runs.
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("build.sh"))));
    }
    try {
        // Both outcomes are checked against the row. If validate() returns although 404 was
        // expected, the comparison with 0 fails; if it throws although 0 was expected, the
        // comparison in the handler fails.
        ShellCompiler::validate(command, runsIn);
        QCOMPARE(code, 0);
    } catch (const ShellCompilerError &error) {
        QCOMPARE(error.domain(), QStringLiteral("Doveraz"));
        QCOMPARE(error.code(), code);
        QCOMPARE(error.localizedDescription(), message);
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void tst_Compilers::validateNeverRunsTheName()
{
    const QString marker = m_root->filePath(QStringLiteral("ran"));
    // The first word contains no white space: ${IFS} stands where a space would be, so the whole
    // substitution is taken as the program name. If a shell expanded that name during the lookup,
    // touch could run and create the marker file.
    const QString command = QStringLiteral("$(touch%1%2) build").arg(QStringLiteral("${IFS}"), marker);
    QVERIFY_THROWS_EXCEPTION(ShellCompilerError, ShellCompiler::validate(command));
    QVERIFY(!QFile::exists(marker));
}

void tst_Compilers::description()
{
    QCOMPARE(ShellCompiler(QStringLiteral("swift build")).description(),
             QStringLiteral("ShellCompiler(buildCommand: \"swift build\")"));
}

void tst_Compilers::parseErrors_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("warnings only") << "a.swift:1: warning: unused\nBuild complete!\n" << 0 << QStringList{};
    // A non-zero status is an error even without output, so a failed build never yields an empty
    // list.
    QTest::newRow("exit 2, no output") << "" << 2 << QStringList{"Build command failed with exit code 2"};
    QTest::newRow("failed start") << "Failed to launch shell: x" << -1
                                  << QStringList{"Build command failed with exit code -1"};
    // The exit code line comes first, followed by the matching lines in output order. "ok" matches
    // none of the markers "error:", "failed:" and "exception:" and is dropped.
    QTest::newRow("markers ignore case")
        << "ok\nmain.swift:3:1: ERROR: no such module\nx Failed: y\nJava Exception: boom\n" << 1
        << QStringList{"Build command failed with exit code 1", "main.swift:3:1: ERROR: no such module",
                       "x Failed: y", "Java Exception: boom"};
    // This exact phrase is exempt from the "error:" marker only. The next two rows show that such
    // a line still counts when it also holds "failed:" or "exception:".
    QTest::newRow("error: Error) is no error") << "note: error: Error) retrying\n" << 0 << QStringList{};
    QTest::newRow("error: Error) with failed:") << "error: Error) failed: link\n" << 0
                                                << QStringList{"error: Error) failed: link"};
    QTest::newRow("error: Error) with exception:") << "error: Error) exception: x\n" << 0
                                                   << QStringList{"error: Error) exception: x"};
    // The colon is part of the marker, so a summary such as "0 errors" does not fail a build that
    // ended with 0.
    QTest::newRow("error without colon") << "0 errors\nerror handling ok\n" << 0 << QStringList{};
}

void tst_Compilers::parseErrors()
{
    QFETCH(QString, output);
    QFETCH(int, status);
    QFETCH(QStringList, expected);
    QCOMPARE(ShellCompiler::parseErrors(output, status), expected);
}

void tst_Compilers::compile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("errorLines");
    QTest::newRow("success") << "echo built" << "built\n" << QStringList{};
    QTest::newRow("warnings pass") << "echo 'a.swift:1: warning: x' >&2; exit 0"
                                   << "a.swift:1: warning: x\n" << QStringList{};
    // The command alternates between the two streams, so collecting them separately and joining
    // them afterwards would fail this row.
    QTest::newRow("stdout and stderr merged in order")
        << "echo one; echo 'a.swift:2: error: two' >&2; echo three; echo 'four failed: x' >&2; exit 3"
        << "one\na.swift:2: error: two\nthree\nfour failed: x\n"
        << QStringList{"Build command failed with exit code 3", "a.swift:2: error: two", "four failed: x"};
    QTest::newRow("exit 2 silent") << "exit 2" << "" << QStringList{"Build command failed with exit code 2"};
    QTest::newRow("builtin first word") << "cd . && echo here" << "here\n" << QStringList{};
    // The expected text is zsh's own message, so the test needs that shell. The message contains
    // no error marker, which leaves the shell's status 127 as the only error line.
    QTest::newRow("missing executable")
        << "doveraz-no-such-tool" << "zsh:1: command not found: doveraz-no-such-tool\n"
        << QStringList{"Build command failed with exit code 127"};
    // printf receives \377 in octal and emits the byte FF, which is invalid in UTF-8. Each such
    // byte becomes one U+FFFD, and the text around it survives, in the error lines too.
    QTest::newRow("invalid UTF-8 kept")
        << "printf 'a\\377b\\nmain.c:1: error: \\377\\n'; exit 1"
        << QStringLiteral("a\uFFFDb\nmain.c:1: error: \uFFFD\n")
        << QStringList{"Build command failed with exit code 1", QStringLiteral("main.c:1: error: \uFFFD")};
    // cat must see the end of input at once. If the command inherited an open terminal or pipe, it
    // would wait there until the time limit.
    QTest::newRow("no standard input") << "cat; echo done" << "done\n" << QStringList{};
    // The shell kills itself. The signal number is reported as it is, 9, and not as the 137 a
    // parent shell would show.
    QTest::newRow("killed by a signal fails") << "kill -KILL $$" << ""
                                               << QStringList{"Build command failed with exit code 9"};
}

void tst_Compilers::compile()
{
    QFETCH(QString, command);
    QFETCH(QString, output);
    QFETCH(QStringList, errorLines);
    const auto result = runCheck(ShellCompiler(command), m_root->path());
    QVERIFY(waitForCompletion(result));
    QCOMPARE(result->output, output);
    QCOMPARE(result->errorLines, errorLines);
}

void tst_Compilers::runsInTheRootFolder()
{
    QDir(m_root->path()).mkpath(QStringLiteral("server"));
    const ProjectCompiler compiler{std::make_shared<ShellCompiler>(QStringLiteral("pwd")),
                                   m_root->filePath(QStringLiteral("server"))};
    const auto result = runCheck(*compiler.compiler, compiler.rootURL);
    QVERIFY(waitForCompletion(result));
    // pwd may print the folder with symbolic links resolved, as happens where the temporary folder
    // is a link, so both sides are made canonical before comparing.
    QCOMPARE(QFileInfo(result->output.trimmed()).canonicalFilePath(),
             QFileInfo(compiler.rootURL).canonicalFilePath());
}

void tst_Compilers::completionComesLaterOnTheMainThread()
{
    // Even a shell that fails at once must not call back from inside compile().
    const auto result = runCheck(ShellCompiler(QStringLiteral("true")), m_root->filePath(QStringLiteral("gone")));
    // No events have been processed since compile() returned, so a queued completion cannot have
    // arrived yet. A count of 1 here would mean a direct call from inside compile().
    QCOMPARE(result->completions, 0);
    QVERIFY(waitForCompletion(result));
    // A second completion would be queued behind the first.
    QVERIFY(test::waitForQueuedCalls());
    QCOMPARE(result->completions, 1);
    QVERIFY(result->onMainThread);
}

void tst_Compilers::apiKeyIsNotInherited()
{
    qputenv("OPENAI_API_KEY", "sk-secret");
    // The control value: it shows that the rest of the environment is passed on, so the missing
    // key is not just the effect of an empty environment.
    qputenv("DOVERAZ_PASSED_ON", "yes");
    const auto result = runCheck(
        ShellCompiler(QStringLiteral("echo \"key=${OPENAI_API_KEY-unset} other=$DOVERAZ_PASSED_ON\"")),
        m_root->path());
    QVERIFY(waitForCompletion(result));
    QCOMPARE(result->output, QStringLiteral("key=unset other=yes\n"));
    qunsetenv("DOVERAZ_PASSED_ON");
}

void tst_Compilers::unstartableShellReportsLaunchFailure()
{
    // The working folder is never created, so the shell cannot start there. The reason goes to the
    // output, and -1 takes the place of an exit code.
    const auto result = runCheck(ShellCompiler(QStringLiteral("true")), m_root->filePath(QStringLiteral("gone")));
    QVERIFY(waitForCompletion(result));
    QVERIFY2(result->output.startsWith(QStringLiteral("Failed to launch shell: ")), qPrintable(result->output));
    QCOMPARE(result->errorLines, QStringList{QStringLiteral("Build command failed with exit code -1")});
}

// 100 MB of output, 4.5 million of its lines errors: the head and the tail
// are kept, and the prompt gets the first errors and a count of the rest.
void tst_Compilers::hugeOutputIsKeptWithinBounds()
{
    // Peak memory never falls, so the difference also catches a buffer that was held only briefly
    // during the run.
    const double before = test::peakResidentMB();
    // Each line has 22 bytes, so 100,000,000 bytes hold 4,545,454 full lines and 12 bytes of
    // another. The bare echo ends that cut line, so that "last" stands on a line of its own.
    const auto result = runCheck(ShellCompiler(QStringLiteral("echo first; yes 'main.c:1: error: boom' | head -c 100000000; "
                                                              "echo; echo last; exit 1")),
                                 m_root->path());
    QVERIFY(waitForCompletion(result, 120'000));
    const double grown = test::peakResidentMB() - before;
    qInfo("peak memory grew by %.1f MB for 100 MB of output", grown);
    // Where the peak figure does not reflect what is held, the growth is only printed and not
    // judged.
    if (test::peakMemoryTellsWhatIsHeld)
        QVERIFY2(grown < 64, qPrintable(QString::number(grown)));

    // Allows keptOutputBytes for the head, the same for the tail, and 100 more for the notice
    // between them.
    QVERIFY(result->output.size() <= 2 * ShellRunner::keptOutputBytes + 100);
    QVERIFY(result->output.startsWith(QStringLiteral("first\n")));
    QVERIFY(result->output.endsWith(QStringLiteral("\nlast\n")));
    QVERIFY(result->output.contains(QStringLiteral(" bytes of output cut …]")));
    // One line for the exit code, maxErrorLines lines from the output and a closing line that
    // counts the rest.
    QCOMPARE(result->errorLines.size(), 1 + ShellCompiler::maxErrorLines + 1);
    QCOMPARE(result->errorLines.first(), QStringLiteral("Build command failed with exit code 1"));
    QVERIFY(result->errorLines.last().startsWith(QStringLiteral("… and ")));
}

void tst_Compilers::whatTheShellLeavesRunningEndsWithIt_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("cmd &") << "sleep 60 & echo $! > pid; echo done";
    // The subshell ends at once, so sleep is no longer a child of the main shell and cannot be
    // found by looking at its direct children.
    QTest::newRow("(cmd &)") << "(sleep 60 & echo $! > pid); echo done";
}

void tst_Compilers::whatTheShellLeavesRunningEndsWithIt()
{
    QFETCH(QString, command);
    const auto result = runCheck(ShellCompiler(command), m_root->path());
    // The 20 seconds are well below the 60 of sleep, so the completion may not wait for the
    // background process, even though that process still holds the output open.
    QVERIFY(waitForCompletion(result, 20'000));
    QCOMPARE(result->output, QStringLiteral("done\n"));
    QFile pidFile(m_root->filePath(QStringLiteral("pid")));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    // toLongLong() gives 0 for an empty or unreadable file, which would otherwise be looked up as
    // a process.
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 5'000);
}

void tst_Compilers::hangPastTheLimitEndsTheProcessGroup_data()
{
    QTest::addColumn<QString>("command");
    // The final wait keeps the shell alive beyond the limit, so that shell and child both have to
    // be ended.
    QTest::newRow("child in the background") << "sleep 60 & echo $! > pid; echo before; wait";
    // With SIGTERM ignored, only SIGKILL can end this process early. $| = 1 turns off buffering,
    // so "before" is in the pipe before the kill, and closing the file flushes the process ID.
    QTest::newRow("child ignores SIGTERM")
        << R"(perl -e '$| = 1; $SIG{TERM} = "IGNORE"; open(my $f, ">", "pid"); print $f $$; close $f; )"
           R"(print "before\n"; sleep 60')";
}

void tst_Compilers::hangPastTheLimitEndsTheProcessGroup()
{
    QFETCH(QString, command);
    // Has to be stored before the check starts, so that this run uses a limit of 1 second and not
    // the default.
    QSettings().setValue(QStringLiteral("buildCommandTimeoutSeconds"), 1);
    const auto result = runCheck(ShellCompiler(command), m_root->path());
    QVERIFY(waitForCompletion(result, 20'000));
    // Output received before the limit is kept, and the notice is appended to it without a line
    // end.
    QCOMPARE(result->output, QStringLiteral("before\nBuild command timed out after 1 seconds."));
    QCOMPARE(result->errorLines, QStringList{QStringLiteral("Build command failed with exit code -1")});

    QFile pidFile(m_root->filePath(QStringLiteral("pid")));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 5'000);
}

void tst_Compilers::cancelEndsTheCheck_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("while it runs") << "running";
    QTest::newRow("from another thread") << "thread";
    QTest::newRow("before it starts") << "before";
}

void tst_Compilers::cancelEndsTheCheck()
{
    QFETCH(QString, when);
    const CancellationToken cancel;
    if (when == QLatin1String("before"))
        cancel.cancel();
    // The marker is made once "started" is in the pipe: the command runs.
    const QString marker = m_root->filePath(QStringLiteral("started"));
    const auto result = runCheck(ShellCompiler(QStringLiteral("echo started; : > started; sleep 60")), m_root->path(), cancel);
    if (when != QLatin1String("before")) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10'000);
        QCOMPARE(result->completions, 0);
        if (when == QLatin1String("thread")) {
            // The lambda holds a copy of the token, so copies must share one state for this to
            // reach the running check. The thread is waited for because a QThread may not be
            // destroyed while it runs.
            std::unique_ptr<QThread> canceller(QThread::create([cancel] { cancel.cancel(); }));
            canceller->start();
            QVERIFY(canceller->wait(5'000));
        } else {
            cancel.cancel();
        }
    }
    // Well before the command would end by itself.
    QVERIFY(waitForCompletion(result, 10'000));
    // In this case only the end of the output is fixed; the other two must also keep the "started"
    // line that was already in the pipe.
    if (when == QLatin1String("before"))
        QVERIFY2(result->output.endsWith(QLatin1String("Build command cancelled.")), qPrintable(result->output));
    else
        QCOMPARE(result->output, QStringLiteral("started\nBuild command cancelled."));
    QCOMPARE(result->errorLines, QStringList{QStringLiteral("Build command failed with exit code -1")});
}

void tst_Compilers::timeoutSetting_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: unset
    QTest::addColumn<int>("expected");
    // 600 is the fallback for an unset value and also for zero, negative numbers and text that is
    // not a number.
    QTest::newRow("unset") << QVariant() << 600;
    QTest::newRow("number") << QVariant(42) << 42;
    QTest::newRow("text number") << QVariant(QStringLiteral("90")) << 90;
    QTest::newRow("zero") << QVariant(0) << 600;
    QTest::newRow("negative") << QVariant(-5) << 600;
    QTest::newRow("garbage") << QVariant(QStringLiteral("soon")) << 600;
}

void tst_Compilers::timeoutSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    // For the unset row nothing is stored, and init() has already removed the key.
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("buildCommandTimeoutSeconds"), stored);
    QCOMPARE(ShellCompiler::buildCommandTimeoutSeconds(), expected);
}

void tst_Compilers::checksRunSideBySide()
{
    // Each waits for the other's file: they finish only if both run at once.
    QSettings().setValue(QStringLiteral("buildCommandTimeoutSeconds"), 10);
    const QString a = m_root->filePath(QStringLiteral("a"));
    const QString b = m_root->filePath(QStringLiteral("b"));
    const auto first = runCheck(
        ShellCompiler(QStringLiteral("touch '%1'; while [ ! -e '%2' ]; do sleep 0.05; done; echo first").arg(a, b)),
        m_root->path());
    const auto second = runCheck(
        ShellCompiler(QStringLiteral("touch '%1'; while [ ! -e '%2' ]; do sleep 0.05; done; echo second").arg(b, a)),
        m_root->path());
    QVERIFY(waitForCompletion(first));
    QVERIFY(waitForCompletion(second));
    QCOMPARE(first->output, QStringLiteral("first\n"));
    QCOMPARE(second->output, QStringLiteral("second\n"));
}

DOVERAZ_TEST_MAIN(tst_Compilers)
#include "tst_Compilers.moc"
