#pragma once

#include "Platform/Foundation/CancellationToken.h"

#include <QCoroTask>
#include <QString>

namespace doveraz {

struct ShellRunResult
{
    QString output;     // standard output and error merged, in the order written
    int exitStatus = 0; // -1 when the shell did not start or was ended by us
};

// zsh for build commands: the project's own build command line (running it is
// the job) and the lookup of its executable name, both run by ProcessRunner.
// Every shell gets its own process group, no standard input, and the
// application's environment without OPENAI_API_KEY.
class ShellRunner
{
public:
    static constexpr auto shellPath = "/bin/zsh";
    // Output kept of one run: its first and its last this many bytes, with a
    // line in between saying how much was cut.
    static constexpr qint64 keptOutputBytes = 512 * 1024;

    // Runs command with "zsh -c" in folder. After timeoutSeconds, or once
    // cancel is cancelled, the whole process group is ended and the output so
    // far is returned with a line saying why, and status -1. When the shell
    // exits, what it left running in its group (`cmd &`) is ended too.
    QCoro::Task<ShellRunResult> run(QString command, QString folder, int timeoutSeconds,
                                    CancellationToken cancel = CancellationToken());

    struct CommandLookup
    {
        bool found = false;
        QString startError; // set when the shell could not be started
    };

    // Whether zsh would run name as a command (a program on PATH, a path,
    // a builtin, a reserved word), by zsh's own lookup. The name is passed
    // as an argument, never as shell text. A relative path ("./build.sh") is
    // looked up in folder, where the command will run (empty: the
    // application's own folder). Synchronous and short; runs through
    // ProcessRunner, so it needs no event loop and may run on a worker.
    static CommandLookup lookUpCommand(const QString &name, const QString &folder = QString());
};

} // namespace doveraz
