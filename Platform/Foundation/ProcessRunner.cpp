#include "Platform/Foundation/ProcessRunner.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

#include <signal.h>
#include <unistd.h>

namespace doveraz {

ProcessRunner::Error::Error(Kind kind, QString message)
    : doveraz::Error(QStringLiteral("Doveraz.ProcessError"), int(kind), std::move(message))
    , m_kind(kind)
{
}

namespace {

// Resolved here rather than by QProcess so that the child's own PATH decides and
// a missing tool is reported as such instead of as a generic start failure.
QString resolveProgram(const QString &program, const QProcessEnvironment &environment)
{
    if (program.contains(QLatin1Char('/')))
        return program;
    const QStringList searchPath = environment.value(QStringLiteral("PATH"))
                                       .split(QDir::listSeparator(), Qt::SkipEmptyParts);
    if (searchPath.isEmpty())
        return {};
    return QStandardPaths::findExecutable(program, searchPath);
}

} // namespace

ProcessRunner::Result ProcessRunner::run(const Request &request)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = request.environment.cbegin(); it != request.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    for (const QString &name : request.removedEnvironment)
        environment.remove(name);

    const QString program = resolveProgram(request.program, environment);
    if (program.isEmpty())
        throw Error(Error::Kind::NotFound,
                    QStringLiteral("%1: command not found on PATH").arg(request.program));

    QProcess process;
    process.setProgram(program);
    process.setArguments(request.arguments);
    process.setProcessEnvironment(environment);
    if (!request.workingDirectory.isEmpty())
        process.setWorkingDirectory(request.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(request.separateErrorOutput ? QProcess::SeparateChannels : QProcess::MergedChannels);
    if (request.ownProcessGroup)
        process.setChildProcessModifier([] { ::setsid(); });

    process.start();
    if (!process.waitForStarted(-1))
        throw Error(Error::Kind::FailedToStart,
                    QStringLiteral("%1 could not be started: %2").arg(request.program, process.errorString()));

    // QProcess drains the pipe into its own buffer while waiting, so output of
    // any size cannot block the child.
    const int limit = int(std::min<qint64>(request.timeLimit.count(), std::numeric_limits<int>::max()));
    const bool finished = process.waitForFinished(limit) || process.state() == QProcess::NotRunning;
    if (!finished) {
        if (request.ownProcessGroup && process.processId() > 0)
            ::kill(pid_t(-process.processId()), SIGKILL);
        process.kill();
        process.waitForFinished(-1);
        throw Error(Error::Kind::TimedOut,
                    QStringLiteral("%1 did not finish within %2 seconds")
                        .arg(request.program)
                        .arg(request.timeLimit.count() / 1000.0));
    }
    if (process.exitStatus() == QProcess::CrashExit)
        throw Error(Error::Kind::Crashed, QStringLiteral("%1 ended abnormally").arg(request.program));

    if (request.separateErrorOutput)
        return {process.readAllStandardOutput(), process.exitCode(), process.readAllStandardError()};
    return {process.readAll(), process.exitCode(), {}};
}

} // namespace doveraz
