#include "Platform/Foundation/ProcessRunner.h"

#include "Platform/Foundation/CancelledError.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace doveraz {

ProcessRunner::Error::Error(Kind kind, QString message)
    : doveraz::Error(QStringLiteral("Doveraz.ProcessError"), int(kind), std::move(message))
    , m_kind(kind)
{
}

namespace {

// The running child as another thread may signal it: QProcess belongs to the
// thread that runs it, and a bare pid may name another process once the child
// has been reaped. A pidfd names this child only; once it is closed (after
// the wait) a late cancel does nothing. Without pidfds (a kernel before
// 5.3) a cancel waits for the child's end or its time limit.
class ChildHandle
{
public:
    explicit ChildHandle(qint64 pid)
        : m_pidfd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)))
    {
    }
    ~ChildHandle() { close(); }

    void kill()
    {
        QMutexLocker locker(&m_mutex);
        if (m_pidfd >= 0)
            ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
    }

    void close()
    {
        QMutexLocker locker(&m_mutex);
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        m_pidfd = -1;
    }

private:
    QMutex m_mutex;
    int m_pidfd;
};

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

QString notFoundMessage(const ProcessRunner::Request &request)
{
    return QStringLiteral("%1: command not found on PATH").arg(request.program);
}

int timerLimit(std::chrono::milliseconds limit)
{
    return int(std::clamp<qint64>(limit.count(), 0, std::numeric_limits<int>::max()));
}

// Sets process up as request asks. Returns false when the program is not found.
bool prepare(QProcess &process, const ProcessRunner::Request &request, QProcess::ProcessChannelMode channels)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = request.environment.cbegin(); it != request.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    for (const QString &name : request.removedEnvironment)
        environment.remove(name);

    const QString program = resolveProgram(request.program, environment);
    if (program.isEmpty())
        return false;
    process.setProgram(program);
    process.setArguments(request.arguments);
    process.setProcessEnvironment(environment);
    if (!request.workingDirectory.isEmpty())
        process.setWorkingDirectory(request.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(channels);
    // Its own session and process group, so that ending it ends everything it started.
    if (request.ownProcessGroup)
        process.setChildProcessModifier([] { ::setsid(); });
    return true;
}

void signalGroup(qint64 groupId, int signal)
{
    if (groupId > 0)
        ::kill(pid_t(-groupId), signal);
}

// The head and the tail of a process's output, within a bound however much
// it writes.
class BoundedOutput
{
public:
    explicit BoundedOutput(qint64 bound)
        : m_bound(bound > 0 ? bound : std::numeric_limits<qint64>::max() / 4)
    {
    }

    void append(const QByteArray &bytes)
    {
        m_total += bytes.size();
        const qint64 room = m_bound - m_head.size();
        if (room > 0)
            m_head += bytes.left(room);
        if (bytes.size() <= room)
            return;
        m_tail += bytes.mid(std::max<qint64>(room, 0));
        // Trimmed in steps, so a run of small writes costs no copy each.
        if (m_tail.size() > 2 * m_bound)
            m_tail.remove(0, m_tail.size() - m_bound);
    }

    QString text() const
    {
        QByteArray tail = m_tail.right(m_bound);
        const qint64 cut = m_total - m_head.size() - tail.size();
        // Invalid UTF-8 is kept, with replacement characters, rather than dropped.
        if (cut <= 0)
            return QString::fromUtf8(m_head + tail);
        return QString::fromUtf8(m_head)
               + QStringLiteral("\n[… %1 bytes of output cut …]\n").arg(cut) + QString::fromUtf8(tail);
    }

private:
    qint64 m_bound;
    QByteArray m_head;
    QByteArray m_tail;
    qint64 m_total = 0;
};

} // namespace

ProcessRunner::Result ProcessRunner::run(const Request &request, const CancellationToken &cancel)
{
    cancel.throwIfCancelled();
    QProcess process;
    if (!prepare(process, request, request.separateErrorOutput ? QProcess::SeparateChannels : QProcess::MergedChannels))
        throw Error(Error::Kind::NotFound, notFoundMessage(request));

    process.start();
    if (!process.waitForStarted(-1))
        throw Error(Error::Kind::FailedToStart,
                    QStringLiteral("%1 could not be started: %2").arg(request.program, process.errorString()));

    // QProcess drains the pipe into its own buffer while waiting, so output of
    // any size cannot block the child.
    const auto child = std::make_shared<ChildHandle>(process.processId());
    CancellationToken::Registration onCancel = cancel.onCancel([child] { child->kill(); });
    const bool finished =
        process.waitForFinished(timerLimit(request.timeLimit)) || process.state() == QProcess::NotRunning;
    onCancel.reset();
    child->close();
    if (cancel.isCancelled()) {
        // Killed by the cancel, or about to end anyway: either way nobody
        // waits for its answer.
        if (!finished) {
            process.kill();
            process.waitForFinished(-1);
        }
        throw CancelledError();
    }
    if (!finished) {
        if (request.ownProcessGroup)
            signalGroup(process.processId(), SIGKILL);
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

struct ProcessRun::State
{
    State(ProcessRunner::Request request, CancellationToken cancel)
        : request(std::move(request))
        , cancel(std::move(cancel))
        , output(this->request.keptOutputBytes)
    {
    }

    // The group when it has one (the process may be gone), else the process while it runs.
    void signalChild(int signal)
    {
        if (request.ownProcessGroup)
            signalGroup(groupId, signal);
        else if (signal == SIGKILL)
            process.kill();
        else
            process.terminate();
    }

    ProcessRunner::Request request;
    CancellationToken cancel;
    QProcess process;
    bool found = false;
    BoundedOutput output;
    QTimer deadline;
    QTimer killTimer;
    qint64 groupId = 0;
    // TimedOut or Cancelled once we end it; Exited while it runs on its own.
    End ending = End::Exited;
    bool ended = false;
    Outcome outcome;
    // Last, so it is let go first: a late cancel never reaches a dying run.
    CancellationToken::Registration onCancel;
};

ProcessRun::ProcessRun(ProcessRunner::Request request, CancellationToken cancel)
    : d(std::make_unique<State>(std::move(request), std::move(cancel)))
{
    d->found = prepare(d->process, d->request, QProcess::MergedChannels);
    connect(&d->process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish({End::FailedToStart, {}, -1, d->process.errorString()});
    });
    connect(&d->process, &QProcess::started, this, [this] {
        d->groupId = d->request.ownProcessGroup ? d->process.processId() : 0;
        if (d->ending != End::Exited) // the limit or a cancel came while it was starting
            d->signalChild(SIGKILL);
    });
    connect(&d->process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus exitStatus) {
        d->output.append(d->process.readAll());
        // What it left running in its group (`cmd &`) ends with it.
        signalGroup(d->groupId, SIGKILL);
        End end = d->ending;
        if (end == End::Exited && exitStatus == QProcess::CrashExit)
            end = End::Crashed;
        finish({end, d->output.text(), exitCode, {}});
    });
    // Read as it comes: a child may print more than fits in memory.
    connect(&d->process, &QProcess::readyRead, this, [this] { d->output.append(d->process.readAll()); });

    d->deadline.setSingleShot(true);
    d->deadline.setInterval(timerLimit(d->request.timeLimit));
    connect(&d->deadline, &QTimer::timeout, this, [this] { endChild(End::TimedOut); });
    d->killTimer.setSingleShot(true);
    connect(&d->killTimer, &QTimer::timeout, this, [this] { d->signalChild(SIGKILL); });
}

ProcessRun::~ProcessRun() = default;

void ProcessRun::start()
{
    if (!d->found) {
        finish({End::FailedToStart, {}, -1, notFoundMessage(d->request)});
        return;
    }
    d->deadline.start();
    d->process.start();
    // On this object's thread, whichever thread cancels; at once when already cancelled.
    d->onCancel = d->cancel.onCancel(this, [this] { endChild(End::Cancelled); });
}

bool ProcessRun::hasEnded() const
{
    return d->ended;
}

const ProcessRun::Outcome &ProcessRun::outcome() const
{
    return d->outcome;
}

void ProcessRun::endChild(End why)
{
    if (d->ending != End::Exited || d->ended)
        return;
    d->ending = why;
    d->deadline.stop();
    d->signalChild(SIGTERM);
    d->killTimer.start(d->request.terminationGrace);
}

void ProcessRun::finish(Outcome outcome)
{
    if (d->ended)
        return;
    d->ended = true;
    d->deadline.stop();
    d->killTimer.stop();
    d->onCancel.reset();
    d->outcome = std::move(outcome);
    emit ended();
}

} // namespace doveraz
