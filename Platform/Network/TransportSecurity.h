#pragma once

class QString;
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
    // A server's text (an error body, a message) with every copy of the
    // secret it was sent taken out, for the console and error messages.
    static QString withoutSecret(QString text, const QString &secret);
};

} // namespace doveraz
