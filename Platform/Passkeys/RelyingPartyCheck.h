#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace doveraz {

// Whether an application talking to one service (its URL) may act for a
// relying party, as a platform authenticator decides it before it asks the
// user anything: the relying party's identifier must be the service's host or
// a registrable domain suffix of it, never a public suffix alone (judged with
// the system's public suffix list); an IP address matches only itself, and
// "localhost" only a service on this computer (a loopback address or a name
// under "localhost"). Both sides are compared in their canonical form.
class RelyingPartyCheck
{
public:
    // Why the caller may not act for relyingParty; nothing when it may.
    static std::optional<QString> refusal(const QString &relyingParty, const QUrl &caller);

    // The one spelling of a host name or address, which passkeys are kept
    // and signed under: the URL parser's host (lower-case ASCII names, an
    // address in its usual text: "127.0.0.1" for "127.1" or "2130706433",
    // "::1" for "0:0::1") without the trailing dot of a fully qualified name.
    // Empty when the text is neither.
    static QString canonicalHost(const QString &host);
};

} // namespace doveraz
