#pragma once

class QUrl;

namespace doveraz {

// The one rule for requests that carry a secret (a session token, an API key):
// they travel over https, or over plain http only to this machine's loopback
// interface (local servers and tests). Everyone who attaches a credential to a
// request asks here first.
class TransportSecurity
{
public:
    static bool mayCarryCredentials(const QUrl &url);
    // Throws TransportError(secureConnectionRequired) when the url may not.
    static void requireCredentialsAllowed(const QUrl &url);
};

} // namespace doveraz
