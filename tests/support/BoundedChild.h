#pragma once

// One test function of this executable run again in a child process, for
// work that a fault turns into an endless read or a hang: the child is killed
// once its resident memory passes a bound or its time is up, so a broken
// reader fails its row instead of taking the machine's memory or the whole
// run. Unlike an address-space limit it holds under the sanitizers, whose
// shadow memory no such limit leaves room for.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>

namespace doveraz::test {

struct BoundedChild
{
    enum class End { exited, crashed, tooMuchMemory, timedOut, failedToStart };

    End end = End::failedToStart;
    int exitCode = -1;
    QByteArray output;   // standard output and error, merged

    bool exitedCleanly() const { return end == End::exited && exitCode == 0; }
    // How it ended and what it printed, for a failure message.
    QString describe() const;
    // The text after "prefix" of each output line that begins with it.
    QStringList linesAfter(const QByteArray &prefix) const;
};

// Runs this executable with the test function `function` (as in
// `tst_X function`), the given variables added to its environment. The
// child's test function reads them; without them it skips.
BoundedChild runBoundedChild(const QString &function, const QHash<QString, QString> &environment,
                             qint64 maxResidentBytes, std::chrono::milliseconds timeLimit);

} // namespace doveraz::test
