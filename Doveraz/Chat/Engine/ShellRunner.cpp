#include "Doveraz/Chat/Engine/ShellRunner.h"

#include "Platform/Foundation/ProcessRunner.h"

#include <QCoroSignal>

#include <algorithm>
#include <chrono>

namespace doveraz {

namespace {

using namespace std::chrono_literals;

// Time a process group gets between SIGTERM and SIGKILL.
constexpr auto terminationGrace = 2s;
// A lookup is one builtin in a fresh shell; anything longer is a stuck shell.
constexpr auto lookupLimit = 15s;

// zsh with the given arguments, in its own process group, without our key:
// build commands run the user's tools, which have no business with it.
ProcessRunner::Request shellRequest(QStringList arguments, const QString &folder)
{
    ProcessRunner::Request request;
    request.program = QString::fromLatin1(ShellRunner::shellPath);
    request.arguments = std::move(arguments);
    request.workingDirectory = folder;
    request.removedEnvironment = {QStringLiteral("OPENAI_API_KEY")};
    request.ownProcessGroup = true;
    return request;
}

QString withLine(QString output, const QString &line)
{
    if (!output.isEmpty() && !output.endsWith(QLatin1Char('\n')))
        output += QLatin1Char('\n');
    return output + line;
}

} // namespace

QCoro::Task<ShellRunResult> ShellRunner::run(QString command, QString folder, int timeoutSeconds,
                                             CancellationToken cancel)
{
    const int limitSeconds = std::max(timeoutSeconds, 1);
    ProcessRunner::Request request = shellRequest({QStringLiteral("-c"), command}, folder);
    request.timeLimit = std::chrono::seconds(limitSeconds);
    request.terminationGrace = terminationGrace;
    request.keptOutputBytes = keptOutputBytes;
    ProcessRun job(std::move(request), std::move(cancel));
    job.start();
    // Its one signal, never a timed wait: see ProcessRun.
    if (!job.hasEnded())
        co_await qCoro(&job, &ProcessRun::ended);
    const ProcessRun::Outcome &outcome = job.outcome();
    switch (outcome.end) {
    case ProcessRun::End::Exited:
        co_return {outcome.output, outcome.exitCode};
    case ProcessRun::End::Crashed:
        // Qt reports the signal number, never 0.
        co_return {outcome.output, outcome.exitCode == 0 ? -1 : outcome.exitCode};
    case ProcessRun::End::FailedToStart:
        co_return {QStringLiteral("Failed to launch shell: ") + outcome.errorString, -1};
    case ProcessRun::End::TimedOut:
        co_return {withLine(outcome.output, QStringLiteral("Build command timed out after %1 seconds.").arg(limitSeconds)),
                   -1};
    case ProcessRun::End::Cancelled:
        co_return {withLine(outcome.output, QStringLiteral("Build command cancelled.")), -1};
    }
    co_return {outcome.output, -1};
}

ShellRunner::CommandLookup ShellRunner::lookUpCommand(const QString &name, const QString &folder)
{
    ProcessRunner::Request request =
        shellRequest({QStringLiteral("-c"), QStringLiteral("whence -- \"$1\""), QStringLiteral("zsh"), name}, folder);
    request.timeLimit = lookupLimit;
    try {
        const ProcessRunner::Result result = ProcessRunner::run(request);
        return {result.exitCode == 0, {}};
    } catch (const ProcessRunner::Error &error) {
        switch (error.kind()) {
        case ProcessRunner::Error::Kind::NotFound:
        case ProcessRunner::Error::Kind::FailedToStart:
            return {false, error.message().value_or(QString())};
        case ProcessRunner::Error::Kind::TimedOut:
        case ProcessRunner::Error::Kind::Crashed:
            break;
        }
        return {false, {}};
    }
}

} // namespace doveraz
