#pragma once

#include "Platform/Foundation/CancellationToken.h"
#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace doveraz {

// The one place that starts an outside tool as a child process: run() waits for
// it, ProcessRun follows it on an event loop. Arguments always go as a list
// (never through a shell), standard input is the null device, standard output
// and error share one pipe (or, when asked, go apart), and every run has a time
// limit. run() is safe to call from any thread: it needs no event loop.
class ProcessRunner
{
public:
    struct Request
    {
        // A bare name is looked up on the PATH of the child's environment; a path
        // containing "/" is used as it stands.
        QString program;
        QStringList arguments;
        // Empty: the caller's current folder.
        QString workingDirectory;
        // Added to (or replacing entries of) the application's own environment.
        QHash<QString, QString> environment;
        // Names taken out of the child's environment (after the additions).
        QStringList removedEnvironment;
        // The child leads a process group of its own, and the whole group is
        // killed at the time limit: whatever it started goes with it.
        bool ownProcessGroup = false;
        std::chrono::milliseconds timeLimit = std::chrono::minutes(2);
        // Keeps standard error apart from standard output (Result::errorOutput);
        // run() only.
        bool separateErrorOutput = false;
        // ProcessRun only: the time between SIGTERM, at the time limit or a
        // cancel, and SIGKILL. run() kills at once.
        std::chrono::milliseconds terminationGrace{0};
        // ProcessRun only: output kept of one run, its first and its last this
        // many bytes with a line in between saying how much was cut; 0 keeps all.
        qint64 keptOutputBytes = 0;
    };

    struct Result
    {
        QByteArray output; // both streams, interleaved as the child wrote them; or standard output alone
        int exitCode = 0;  // a non-zero code is the caller's business
        QByteArray errorOutput; // standard error, when it was kept apart
    };

    // Domain "Doveraz.ProcessError", the kind as its case number.
    class Error : public doveraz::Error
    {
    public:
        enum class Kind { NotFound, FailedToStart, TimedOut, Crashed };
        Error(Kind kind, QString message);
        Kind kind() const { return m_kind; }

    private:
        Kind m_kind;
    };

    // Runs the child to its end and returns what it printed. Throws Error when
    // the program cannot be found or started, runs past the time limit (it is
    // killed), or ends by a signal. A cancel, from any thread, kills the child
    // (not its group) at once and run() throws CancelledError: an owner that
    // goes need not wait for a child that hangs (a git waiting on a FIFO).
    static Result run(const Request &request, const CancellationToken &cancel = CancellationToken());
};

// One run of a child, driven by the signals of its process and its timers on
// the event loop of the thread it was made on: for work that must not block
// that thread. It emits ended exactly once and nothing else, so a coroutine
// awaits that one signal (QCoro 0.8's timed waits may touch a finished awaiter
// when a signal and a timeout meet). At the time limit or a cancel the child
// (with ownProcessGroup, its whole group) gets SIGTERM, and SIGKILL after the
// grace; with ownProcessGroup, what the child left running in its group when
// it exits (`cmd &`) is killed too. Both streams are merged.
class ProcessRun : public QObject
{
    Q_OBJECT

public:
    enum class End { Exited, Crashed, FailedToStart, TimedOut, Cancelled };

    struct Outcome
    {
        End end = End::Exited;
        // What it printed, as UTF-8 (invalid bytes kept as replacement characters).
        QString output;
        // Exited: the child's code. Crashed: what Qt reports for the signal.
        int exitCode = 0;
        QString errorString; // FailedToStart: why
    };

    explicit ProcessRun(ProcessRunner::Request request, CancellationToken cancel = CancellationToken());
    ~ProcessRun() override;

    // May end the run at once (a start failure, a cancel that came first): check hasEnded().
    void start();
    bool hasEnded() const;
    const Outcome &outcome() const;

signals:
    void ended();

private:
    void endChild(End why);
    void finish(Outcome outcome);

    struct State;
    std::unique_ptr<State> d;
};

} // namespace doveraz
