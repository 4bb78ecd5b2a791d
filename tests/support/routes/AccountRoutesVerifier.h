#pragma once

// The relying party's checks of the test backend: it reads attestation
// objects, COSE keys and authenticator data with its own CBOR and OpenSSL
// code, so a passkey test checks the application's authenticator instead of
// restating it.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace doveraz::test::webauthn {

// A check that failed: 400 for input that is not what the protocol sends,
// 401 for a well-formed credential that does not pass.
struct Refusal
{
    int status;
    QString reason;
};

// Throws Refusal{status, reason}.
[[noreturn]] void refuse(int status, const char *reason);

struct PublicKey;   // an OpenSSL EVP_PKEY on P-256
struct PublicKeyDeleter
{
    void operator()(PublicKey *key) const;
};
using PublicKeyPointer = std::shared_ptr<PublicKey>;

struct AuthenticatorData
{
    QByteArray rpIdHash;
    quint8 flags = 0;
    quint32 signCount = 0;
    QByteArray credentialID;   // registration only
    PublicKeyPointer publicKey;  // registration only
};

QByteArray sha256(const QByteArray &data);

// Reads a "none" attestation object and the attested credential data inside
// it; the COSE key must be an ES256 key on P-256. Extensions (a CBOR map)
// follow when, and only when, the ED flag is set. Throws Refusal.
AuthenticatorData readAttestationObject(const QByteArray &attestationObject);
// Reads authenticator data without attested credential data, extensions as
// in a registration. Throws Refusal.
AuthenticatorData readAssertionData(const QByteArray &authenticatorData);

// Whether the DER signature is an ES256 signature of data by key.
bool verifyES256(const PublicKeyPointer &key, const QByteArray &data, const QByteArray &derSignature);

} // namespace doveraz::test::webauthn
