#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <variant>

namespace doveraz {

// COSE algorithm identifiers.
inline constexpr qint64 coseES256 = -7;
inline constexpr qint64 coseRS256 = -257;

// What a relying party asks of the passkey authenticator. `caller` is the
// service the application talks to for the relying party (the backend): the
// authenticator acts only for a relying party that service may speak for
// (RelyingPartyCheck).
struct PasskeyRegistrationRequest
{
    QString relyingPartyIdentifier;
    QByteArray challenge;
    QString name;       // the account name the new passkey is saved under
    QByteArray userID;  // the user handle the passkey is bound to
    QUrl caller;
};

struct PasskeyAssertionRequest
{
    QString relyingPartyIdentifier;
    QByteArray challenge;
    QUrl caller;
};

using PasskeyRequest = std::variant<PasskeyRegistrationRequest, PasskeyAssertionRequest>;

} // namespace doveraz
