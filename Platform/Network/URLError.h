#pragma once

#include "Platform/Foundation/Error.h"

namespace doveraz {

// A reply that is well-formed HTTP but not what the request needs (the
// platform's URL error codes). Shown by the generic error line.
class URLError : public Error
{
public:
    static constexpr int badServerResponseCode = -1011;

    static URLError badServerResponse() { return URLError(badServerResponseCode); }

private:
    explicit URLError(int code)
        : Error(QStringLiteral("Doveraz.URLError"), code)
    {
    }
};

} // namespace doveraz
