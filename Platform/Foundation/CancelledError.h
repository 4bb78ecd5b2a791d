#pragma once

#include "Platform/Foundation/Error.h"

namespace doveraz {

// Thrown by an await whose CancellationToken was cancelled. Detached tasks end
// quietly on it: a cancelled operation is not a failure to report.
class CancelledError : public Error
{
public:
    CancelledError()
        : Error(QStringLiteral("Doveraz.CancelledError"), 0)
    {
    }
};

} // namespace doveraz
