#pragma once

#include "Platform/Foundation/Error.h"

namespace doveraz {

// Git could not be run: not found, not startable, too slow or killed by a
// signal. Git's own complaints are no errors; they come back as its output.
class GitError : public Error
{
public:
    explicit GitError(QString message)
        : Error(QStringLiteral("Doveraz.GitError"), 0, std::move(message))
    {
    }
};

} // namespace doveraz
