/*
 * Converts request methods to their text and back; the reverse lookup compares against rawValue,
 * so each text is written in one place.
 */
#include "Doveraz/App/HTTPMethod.h"

#include <array>

namespace doveraz {

namespace {

// The reverse lookup walks this list: an enumerator missing here has a text but is not found by
// it.
constexpr std::array methods = {HTTPMethod::GET, HTTPMethod::POST, HTTPMethod::PUT, HTTPMethod::DELETE, HTTPMethod::PATCH};

} // namespace

QString rawValue(HTTPMethod method)
{
    switch (method) {
    case HTTPMethod::GET:
        return QStringLiteral("GET");
    case HTTPMethod::POST:
        return QStringLiteral("POST");
    case HTTPMethod::PUT:
        return QStringLiteral("PUT");
    case HTTPMethod::DELETE:
        return QStringLiteral("DELETE");
    case HTTPMethod::PATCH:
        return QStringLiteral("PATCH");
    }
    Q_UNREACHABLE();
}

std::optional<HTTPMethod> httpMethodFromRawValue(const QString &text)
{
    for (HTTPMethod method : methods) {
        if (rawValue(method) == text)
            return method;
    }
    return std::nullopt;
}

} // namespace doveraz
