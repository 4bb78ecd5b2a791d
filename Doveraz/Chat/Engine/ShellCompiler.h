#pragma once

#include "Doveraz/Chat/Engine/Compiler.h"

#include <QString>
#include <QStringList>

namespace doveraz {

// A build check that runs a shell command line in the project folder.
class ShellCompiler : public Compiler
{
public:
    static constexpr int defaultBuildCommandTimeoutSeconds = 600;
    // Error lines taken from one run's output into the retry prompt and the ticket.
    static constexpr qsizetype maxErrorLines = 200;

    explicit ShellCompiler(QString buildCommand);

    const QString &buildCommand() const { return m_buildCommand; }

    // Throws ShellCompilerError when the command is empty or its first word is
    // nothing zsh can run in folder (where the build will run; empty: the
    // application's own folder), or when the lookup shell cannot be started
    // there (a folder that does not exist).
    static void validate(const QString &buildCommand, const QString &folder = QString());

    void compile(const QString &rootURL, CompileCompletion completion,
                 const CancellationToken &cancel = CancellationToken()) const override;

    // ShellCompiler(buildCommand: "swift build")
    QString description() const override;

    // The exit-status line (for a non-zero status) followed by every output
    // line that names an error, failure or exception, in output order.
    static QStringList parseErrors(const QString &output, int exitStatus);
    // Whether an output line names an error, failure or exception.
    static bool isErrorLine(QStringView line);

    // The setting "buildCommandTimeoutSeconds"; the default when unset or not a positive number.
    static int buildCommandTimeoutSeconds();

private:
    QString m_buildCommand;
};

} // namespace doveraz
