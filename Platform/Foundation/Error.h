#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace doveraz {

// Base of the errors our services throw. Each error has a domain (its type
// name, "Doveraz.NetworkError") and a case number; the user-facing ones also
// carry a fixed message of their own. Errors without one say what happened
// when they know it (the connection refused, the status the server
// answered: their detail); the rest read as the one generic line.
class Error : public std::exception
{
public:
    Error(QString domain, int code, std::optional<QString> message = std::nullopt);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const std::optional<QString> &message() const { return m_message; }
    const QString &detail() const { return m_detail; }

    // The own message, else the detail, else
    // "The operation couldn't be completed. (<domain> error <code>.)".
    QString description() const;
    // The own message, else the generic line: for the screens whose texts
    // stay generic whatever happened. Errors that always describe
    // themselves (a connection that failed) answer their description.
    virtual QString genericDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

protected:
    void setDetail(QString detail);

private:
    QString m_domain;
    int m_code;
    std::optional<QString> m_message;
    QString m_detail;
    QByteArray m_what;
};

// The text to show for an error: an Error's description, a plain
// std::exception's what().
QString describe(const std::exception &error);
// As above for whatever was caught by catch (...); anything that is not a
// std::exception reads as the generic line without a domain.
QString describe(const std::exception_ptr &error);
// As describe, but an Error reads as its genericDescription().
QString describeGenerically(const std::exception_ptr &error);

// Text from outside (an error body) made fit for one message or console line:
// runs of white space become one blank, and beyond maxLength characters it is
// cut at a character boundary and ends with "…".
QString readableExcerpt(const QString &text, qsizetype maxLength = 300);

} // namespace doveraz
