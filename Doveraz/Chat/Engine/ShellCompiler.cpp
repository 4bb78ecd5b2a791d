/*
 * Runs a build command line in a folder and reduces its output to the lines that report failures.
 * validate() looks up just the first word of the command, while compile() starts a coroutine that
 * runs the whole line, filters the output through parseErrors() and posts the completion to the
 * application object. A shell that fails to launch goes through that same completion, as output
 * with status -1, so callers handle a single kind of result.
 */
#include "Doveraz/Chat/Engine/ShellCompiler.h"

#include "Doveraz/Chat/Engine/ShellCompilerError.h"
#include "Platform/Defaults/UserDefaults.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringTokenizer>

namespace doveraz {

namespace {

// Tab is tested by itself because Unicode classes it as a control character, not a space
// separator. Line breaks do not count as space here.
bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// For "  swift build" start stops at 2 and end at 7, which gives "swift". A blank command gives an
// empty string.
QString firstWord(const QString &command)
{
    qsizetype start = 0;
    while (start < command.size() && isHorizontalSpace(command.at(start)))
        ++start;
    qsizetype end = start;
    while (end < command.size() && !isHorizontalSpace(command.at(end)))
        ++end;
    return command.mid(start, end - start);
}

// The parameters are taken by value because the coroutine outlives the compile() call that starts
// it; references could dangle after the first suspension.
QCoro::Task<void> runCheck(QString command, QString rootURL, int timeoutSeconds, CancellationToken cancel,
                           CompileCompletion completion)
{
    ShellRunResult result;
    try {
        ShellRunner runner;
        result = co_await runner.run(command, rootURL, timeoutSeconds, cancel);
    } catch (const std::exception &error) {
        // The non-zero status makes parseErrors() add an exit-code line, so a failed launch cannot
        // pass for a build without errors.
        result = {QStringLiteral("Failed to launch shell: ") + QString::fromUtf8(error.what()), -1};
    } catch (...) {
        result = {QStringLiteral("Failed to launch shell: unknown error"), -1};
    }
    // Has to come before the lambda below, which moves result.output away.
    QStringList errorLines = ShellCompiler::parseErrors(result.output, result.exitStatus);
    // Queued, so the completion never runs inside compile() and always on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion = std::move(completion), output = std::move(result.output),
         errorLines = std::move(errorLines)] { completion(output, errorLines); },
        Qt::QueuedConnection);
}

} // namespace

ShellCompiler::ShellCompiler(QString buildCommand)
    : m_buildCommand(std::move(buildCommand))
{
}

void ShellCompiler::validate(const QString &buildCommand, const QString &folder)
{
    if (buildCommand.trimmed().isEmpty())
        throw ShellCompilerError::emptyCommand();
    const QString name = firstWord(buildCommand);
    const ShellRunner::CommandLookup lookup = ShellRunner::lookUpCommand(name, folder);
    // Tested before found, because a shell that could not start reports found as false too.
    if (!lookup.startError.isNull())
        throw ShellCompilerError(QStringLiteral("QProcess"), int(QProcess::FailedToStart), lookup.startError);
    if (!lookup.found)
        throw ShellCompilerError::executableNotFound(name);
}

void ShellCompiler::compile(const QString &rootURL, CompileCompletion completion,
                            const CancellationToken &cancel) const
{
    // Not awaited: the task reports only through the completion and lets no exception out.
    runCheck(m_buildCommand, rootURL, buildCommandTimeoutSeconds(), cancel, std::move(completion));
}

QString ShellCompiler::description() const
{
    return QStringLiteral("ShellCompiler(buildCommand: \"") + m_buildCommand + QStringLiteral("\")");
}

QStringList ShellCompiler::parseErrors(const QString &output, int exitStatus)
{
    QStringList errors;
    if (exitStatus != 0)
        errors.append(QStringLiteral("Build command failed with exit code ") + QString::number(exitStatus));
    // The prompt and the ticket take the first of them; a flood says how many more.
    qsizetype taken = 0;
    qsizetype more = 0;
    for (const QStringView line : QStringTokenizer(output, QLatin1Char('\n'))) {
        if (!isErrorLine(line))
            continue;
        // The exit-code line does not count towards the limit. With 250 matching lines and status
        // 1 the list gets that line, 200 output lines and a closing line that says 50 more.
        if (taken < maxErrorLines) {
            errors.append(line.toString());
            ++taken;
        } else {
            ++more;
        }
    }
    if (more > 0)
        errors.append(QStringLiteral("… and %1 more error line(s)").arg(more));
    return errors;
}

bool ShellCompiler::isErrorLine(QStringView line)
{
    // The "error: Error)" exclusion cancels only the first test: such a line still counts when it
    // also contains "failed:" or "exception:".
    const auto has = [&line](QLatin1String marker) { return line.contains(marker, Qt::CaseInsensitive); };
    return (has(QLatin1String("error:")) && !has(QLatin1String("error: Error)")))
        || has(QLatin1String("failed:")) || has(QLatin1String("exception:"));
}

int ShellCompiler::buildCommandTimeoutSeconds()
{
    const int seconds = UserDefaults::standard().intValue(QStringLiteral("buildCommandTimeoutSeconds"),
                                                          defaultBuildCommandTimeoutSeconds);
    return seconds > 0 ? seconds : defaultBuildCommandTimeoutSeconds;
}

} // namespace doveraz
