#pragma once

#include <QByteArray>
#include <QString>

namespace doveraz::passkeys {

// The cryptography of the software authenticator: P-256 keys, ES256
// signatures, the COSE key and the "none" attestation object in canonical
// CBOR. Functions throw PasskeyError(failed) when OpenSSL or libcbor fail.

// Overwrites the bytes before they are released.
void cleanse(QByteArray &bytes);
void cleanse(QString &text);

QByteArray randomBytes(int count);

// A new P-256 key pair as PKCS#8 DER (private) and the uncompressed point
// coordinates x and y (32 bytes each).
struct KeyPair
{
    QByteArray privateKeyPKCS8;
    QByteArray x;
    QByteArray y;
};
KeyPair generateKeyPair();

// ES256: ECDSA over SHA-256 of data with the PKCS#8 key; the signature in DER.
QByteArray signES256(const QByteArray &privateKeyPKCS8, const QByteArray &data);

QByteArray sha256(const QByteArray &data);

// The client data the authenticator signs over: type ("webauthn.create" or
// "webauthn.get"), the challenge in base64url, the origin "https://" + rpId.
QByteArray clientDataJSON(const QString &type, const QByteArray &challenge, const QString &relyingParty);

// Authenticator data: rpIdHash, flags, the counter (big-endian) and, for a
// registration, the attested credential data (zero AAGUID, id, COSE key).
QByteArray authenticatorData(const QString &relyingParty, quint8 flags, quint32 signCount,
                             const QByteArray &attestedCredentialData = {});
QByteArray attestedCredentialData(const QByteArray &credentialID, const QByteArray &x, const QByteArray &y);

// {1: 2, 3: -7, -1: 1, -2: x, -3: y} in canonical key order.
QByteArray coseES256Key(const QByteArray &x, const QByteArray &y);
// {"fmt": "none", "attStmt": {}, "authData": authData} in canonical key order.
QByteArray noneAttestationObject(const QByteArray &authData);

inline constexpr quint8 flagUserPresent = 0x01;
inline constexpr quint8 flagAttestedCredentialData = 0x40;

} // namespace doveraz::passkeys
