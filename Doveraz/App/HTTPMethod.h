#pragma once

#include <QString>

#include <optional>

namespace doveraz {

// The method of a backend request; its raw value is the method's text.
enum class HTTPMethod { GET, POST, PUT, DELETE, PATCH };

QString rawValue(HTTPMethod method);
// Exact, case-sensitive match of the five texts; anything else gives none.
std::optional<HTTPMethod> httpMethodFromRawValue(const QString &text);

} // namespace doveraz
