#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace doveraz {

// Git could not be run: not found, not startable, too slow or killed by a signal.
// Git's own complaints are not errors; they come back as its output.
class GitError : public std::exception
{
public:
    explicit GitError(QString message);
    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace doveraz
