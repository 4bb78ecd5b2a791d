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
// under "localhost").
class RelyingPartyCheck
{
public:
    // Why the caller may not act for relyingParty; nothing when it may.
    static std::optional<QString> refusal(const QString &relyingParty, const QUrl &caller);
};

} // namespace doveraz
