#pragma once

#include <QString>

#include <stdexcept>

namespace doveraz {

// A failure of the object store: opening the file, a fetch, or a save.
class PersistenceError : public std::runtime_error
{
public:
    explicit PersistenceError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace doveraz
