#pragma once

#include <QByteArray>
#include <QMetaType>

#include <optional>
#include <variant>

namespace doveraz {

// A new passkey: its id, the client data that was signed over and the
// attestation object ("none" format) holding the public key.
struct PasskeyRegistrationCredential
{
    QByteArray credentialID;
    QByteArray rawClientDataJSON;
    std::optional<QByteArray> rawAttestationObject;
};

// A sign-in assertion: an ES256 signature (DER) over authenticator data and
// the hash of the client data. Empty authenticator data or signature means
// the authenticator gave none.
struct PasskeyAssertionCredential
{
    QByteArray credentialID;
    QByteArray rawClientDataJSON;
    QByteArray rawAuthenticatorData;
    QByteArray signature;
    std::optional<QByteArray> userID;
};

// The result of one authorization. std::monostate stands for a credential of
// a kind the caller did not ask for.
struct PasskeyAuthorization
{
    std::variant<std::monostate, PasskeyRegistrationCredential, PasskeyAssertionCredential> credential;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::PasskeyAuthorization)
