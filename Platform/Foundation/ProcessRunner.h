#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>

namespace doveraz {

// The one place that starts an outside tool as a child process and waits for it.
// Arguments always go as a list (never through a shell), standard input is the
// null device, standard output and error share one pipe (or, when asked, go
// apart), and every run has a time limit. Safe to call from any thread: it needs no event loop.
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
        // Keeps standard error apart from standard output (Result::errorOutput).
        bool separateErrorOutput = false;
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
    // killed), or ends by a signal.
    static Result run(const Request &request);
};

} // namespace doveraz
