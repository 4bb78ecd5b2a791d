#include "Doveraz/Chat/Engine/ShellRunner.h"

#include "Platform/Foundation/ProcessRunner.h"

#include <QCoroSignal>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include <signal.h>
#include <unistd.h>

namespace doveraz {

namespace {

using namespace std::chrono_literals;

// Time a process group gets between SIGTERM and SIGKILL.
constexpr auto terminationGrace = 2s;
// A lookup is one builtin in a fresh shell; anything longer is a stuck shell.
constexpr auto lookupLimit = 15s;

// Build commands run the user's tools, which have no business with our key.
constexpr auto hiddenVariable = "OPENAI_API_KEY";

QProcessEnvironment buildEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QString::fromLatin1(hiddenVariable));
    return environment;
}

void prepare(QProcess &process, const QStringList &arguments)
{
    process.setProgram(QString::fromLatin1(ShellRunner::shellPath));
    process.setArguments(arguments);
    process.setProcessEnvironment(buildEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    // Its own session and process group, so that ending it ends everything it started.
    process.setChildProcessModifier([] { ::setsid(); });
}

void signalGroup(qint64 groupId, int signal)
{
    if (groupId > 0)
        ::kill(pid_t(-groupId), signal);
}

QString withLine(QString output, const QString &line)
{
    if (!output.isEmpty() && !output.endsWith(QLatin1Char('\n')))
        output += QLatin1Char('\n');
    return output + line;
}

} // namespace

// One run of a build command, driven by the process's and its timers' signals.
// It emits ended exactly once; the coroutine awaits only that (QCoro 0.8's
// timed waits may touch a finished awaiter when a signal and a timeout meet).
class ShellRun : public QObject
{
    Q_OBJECT

public:
    ShellRun(const QString &command, const QString &folder, int limitSeconds, CancellationToken cancel)
        : m_limitSeconds(limitSeconds)
        , m_cancel(std::move(cancel))
    {
        prepare(m_process, {QStringLiteral("-c"), command});
        m_process.setWorkingDirectory(folder);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish({QStringLiteral("Failed to launch shell: ") + m_process.errorString(), -1});
        });
        connect(&m_process, &QProcess::started, this, [this] {
            m_groupId = m_process.processId();
            if (m_end != End::Running) // the limit or a cancel came while it was starting
                signalGroup(m_groupId, SIGKILL);
        });
        connect(&m_process, &QProcess::finished, this, &ShellRun::processFinished);

        m_deadline.setSingleShot(true);
        m_deadline.setInterval(std::chrono::seconds(limitSeconds));
        connect(&m_deadline, &QTimer::timeout, this, [this] { endGroup(End::TimedOut); });
        m_killTimer.setSingleShot(true);
        connect(&m_killTimer, &QTimer::timeout, this, [this] { signalGroup(m_groupId, SIGKILL); });
    }

    void start()
    {
        m_deadline.start();
        m_process.start();
        // On this object's thread, whichever thread cancels; at once when already cancelled.
        m_onCancel = m_cancel.onCancel(this, [this] { endGroup(End::Cancelled); });
    }

    bool hasEnded() const { return m_ended; }
    const ShellRunResult &result() const { return m_result; }

signals:
    void ended();

private:
    enum class End { Running, TimedOut, Cancelled };

    void endGroup(End why)
    {
        if (m_end != End::Running || m_ended)
            return;
        m_end = why;
        m_deadline.stop();
        signalGroup(m_groupId, SIGTERM);
        m_killTimer.start(terminationGrace);
    }

    void processFinished(int exitCode, QProcess::ExitStatus exitStatus)
    {
        // Invalid UTF-8 is kept, with replacement characters, rather than dropped.
        const QString output = QString::fromUtf8(m_process.readAll());
        switch (m_end) {
        case End::Running:
            // Killed by a signal: Qt reports the signal number, never 0.
            finish({output, exitStatus == QProcess::CrashExit && exitCode == 0 ? -1 : exitCode});
            return;
        case End::TimedOut:
            signalGroup(m_groupId, SIGKILL); // whatever of the group outlived the shell
            finish({withLine(output, QStringLiteral("Build command timed out after %1 seconds.").arg(m_limitSeconds)),
                    -1});
            return;
        case End::Cancelled:
            signalGroup(m_groupId, SIGKILL);
            finish({withLine(output, QStringLiteral("Build command cancelled.")), -1});
            return;
        }
    }

    void finish(ShellRunResult result)
    {
        if (m_ended)
            return;
        m_ended = true;
        m_deadline.stop();
        m_killTimer.stop();
        m_onCancel.reset();
        m_result = std::move(result);
        emit ended();
    }

    QProcess m_process;
    QTimer m_deadline;
    QTimer m_killTimer;
    int m_limitSeconds;
    CancellationToken m_cancel;
    qint64 m_groupId = 0;
    End m_end = End::Running;
    bool m_ended = false;
    ShellRunResult m_result;
    // Last, so it is let go first: a late cancel never reaches a dying run.
    CancellationToken::Registration m_onCancel;
};

QCoro::Task<ShellRunResult> ShellRunner::run(QString command, QString folder, int timeoutSeconds,
                                             CancellationToken cancel)
{
    ShellRun job(command, folder, std::max(timeoutSeconds, 1), std::move(cancel));
    job.start();
    if (!job.hasEnded())
        co_await qCoro(&job, &ShellRun::ended);
    co_return job.result();
}

ShellRunner::CommandLookup ShellRunner::lookUpCommand(const QString &name, const QString &folder)
{
    ProcessRunner::Request request;
    request.program = QString::fromLatin1(shellPath);
    request.workingDirectory = folder;
    request.arguments = {QStringLiteral("-c"), QStringLiteral("whence -- \"$1\""), QStringLiteral("zsh"), name};
    request.removedEnvironment = {QString::fromLatin1(hiddenVariable)};
    request.ownProcessGroup = true;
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

#include "ShellRunner.moc"
