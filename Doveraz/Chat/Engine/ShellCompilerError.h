#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace doveraz {

// Why a build command cannot become a build check. Carries the error domain,
// a numeric code and the localized description, as callers print them.
class ShellCompilerError : public std::exception
{
public:
    static constexpr int emptyCommandCode = 400;
    static constexpr int executableNotFoundCode = 404;

    ShellCompilerError(QString domain, int code, QString localizedDescription);

    static ShellCompilerError emptyCommand();
    static ShellCompilerError executableNotFound(const QString &name);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_what;
};

} // namespace doveraz
