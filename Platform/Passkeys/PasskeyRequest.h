#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

namespace doveraz {

// What a relying party asks of the passkey authenticator.
struct PasskeyRegistrationRequest
{
    QString relyingPartyIdentifier;
    QByteArray challenge;
    QString name;       // the account name the new passkey is saved under
    QByteArray userID;  // the user handle the passkey is bound to
};

struct PasskeyAssertionRequest
{
    QString relyingPartyIdentifier;
    QByteArray challenge;
};

using PasskeyRequest = std::variant<PasskeyRegistrationRequest, PasskeyAssertionRequest>;

} // namespace doveraz
