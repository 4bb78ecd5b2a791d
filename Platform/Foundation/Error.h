#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace doveraz {

// Base of the errors our services throw. Each error has a domain (its type
// name, "Doveraz.NetworkError") and a case number; the user-facing ones also
// carry a fixed message of their own. Errors without one are shown by the one
// generic line, so every such error reads the same way wherever it surfaces.
class Error : public std::exception
{
public:
    Error(QString domain, int code, std::optional<QString> message = std::nullopt);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const std::optional<QString> &message() const { return m_message; }

    // The own message, or "The operation couldn't be completed. (<domain> error <code>.)".
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    std::optional<QString> m_message;
    QByteArray m_what;
};

// The text to show for an error: an Error's description, a plain
// std::exception's what().
QString describe(const std::exception &error);
// As above for whatever was caught by catch (...); anything that is not a
// std::exception reads as the generic line without a domain.
QString describe(const std::exception_ptr &error);

} // namespace doveraz
