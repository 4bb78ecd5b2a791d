/*
 * Runs one test function of the current executable in a child process and records how that process
 * ended along with what it printed. The parent polls in a loop: it waits briefly for the end,
 * drains the output, then checks the child's resident size and the clock, and kills the child when
 * either limit is passed. The result starts as failedToStart and is changed only once another
 * ending is known.
 */
#include "support/BoundedChild.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace doveraz::test {

namespace {

// The child's resident bytes now, from /proc; 0 once it is gone.
qint64 residentBytes(qint64 pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readLine().split(' ');
    // The second field of statm counts resident pages, so 500 pages of 4096 bytes give 2048000. An
    // empty line splits into a single field and yields 0.
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

} // namespace

QString BoundedChild::describe() const
{
    QString how;
    switch (end) {
    case End::exited: how = QStringLiteral("exited with %1").arg(exitCode); break;
    case End::crashed: how = QStringLiteral("crashed"); break;
    case End::tooMuchMemory: how = QStringLiteral("was killed holding more memory than its bound"); break;
    case End::timedOut: how = QStringLiteral("was killed, still running at its time limit"); break;
    case End::failedToStart: how = QStringLiteral("did not start"); break;
    }
    // Both arguments go in with one call, so a "%1" inside the child's output is left as it
    // stands. Only the last 4000 bytes are shown.
    return QStringLiteral("the child %1; it printed:\n%2").arg(how, QString::fromUtf8(output.right(4000)));
}

QStringList BoundedChild::linesAfter(const QByteArray &prefix) const
{
    QStringList found;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(prefix))
            found.append(QString::fromUtf8(line.mid(prefix.size())));
    }
    return found;
}

BoundedChild runBoundedChild(const QString &function, const QHash<QString, QString> &environment,
                             qint64 maxResidentBytes, std::chrono::milliseconds timeLimit)
{
    BoundedChild child;
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        variables.insert(it.key(), it.value());
    process.setProcessEnvironment(variables);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), {function});
    if (!process.waitForStarted(30000))
        return child;
    // The memory is looked at between short waits for the end: a reader that
    // grows without end is stopped within a few milliseconds of the bound.
    const QDeadlineTimer deadline(timeLimit);
    while (!process.waitForFinished(5)) {
        // The wait also returns false for a process that has already ended; without this check
        // such a child could be reported as timed out.
        if (process.state() == QProcess::NotRunning)
            break;
        child.output += process.readAll();
        const bool tooLarge = residentBytes(process.processId()) > maxResidentBytes;
        if (tooLarge || deadline.hasExpired()) {
            process.kill();
            // Waits without limit for the killed child to be gone, so that the read below gets the
            // last of its output.
            process.waitForFinished(-1);
            child.output += process.readAll();
            // When both limits are passed in the same round, memory is the one reported.
            child.end = tooLarge ? BoundedChild::End::tooMuchMemory : BoundedChild::End::timedOut;
            return child;
        }
    }
    child.output += process.readAll();
    child.end = process.exitStatus() == QProcess::CrashExit ? BoundedChild::End::crashed : BoundedChild::End::exited;
    child.exitCode = process.exitCode();
    return child;
}

} // namespace doveraz::test
