/*
 * Builds the errors that reject a build command, each with a domain, a code and a description.
 */
#include "Doveraz/Chat/Engine/ShellCompilerError.h"

namespace doveraz {

namespace {
const QString doverazDomain = QStringLiteral("Doveraz");
}

// m_what is converted from the member, since the parameter has been moved from by then; this
// relies on m_description being declared before m_what.
ShellCompilerError::ShellCompilerError(QString domain, int code, QString localizedDescription)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(localizedDescription))
    , m_what(m_description.toUtf8())
{
}

ShellCompilerError ShellCompilerError::emptyCommand()
{
    return {doverazDomain, emptyCommandCode, QStringLiteral("Build command is empty.")};
}

ShellCompilerError ShellCompilerError::executableNotFound(const QString &name)
{
    return {doverazDomain, executableNotFoundCode,
            QStringLiteral("Command executable '") + name + QStringLiteral("' not found in PATH.")};
}

} // namespace doveraz
