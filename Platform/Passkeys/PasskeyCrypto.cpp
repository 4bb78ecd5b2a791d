/*
 * Makes the keys, signatures and byte layouts of a software passkey with OpenSSL and libcbor. For
 * a new passkey, the coordinates from generateKeyPair() go into attestedCredentialData(), its
 * result into authenticatorData(), and that into noneAttestationObject(). For a sign-in,
 * signES256() works from the stored PKCS#8 bytes. The functions keep no state between calls; C
 * objects are held by owning wrappers, so the exceptions thrown by fail() release them.
 */
#include "Platform/Passkeys/PasskeyCrypto.h"

#include "Platform/Foundation/Base64URL.h"
#include "Platform/Passkeys/PasskeyError.h"

#include <cbor.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include <QCryptographicHash>

#include <cstdlib>
#include <memory>

namespace doveraz::passkeys {

namespace {

// Makes the free function part of the type, so the unique_ptr aliases below need no deleter
// argument. Big numbers use BN_clear_free, which wipes the value before releasing it.
template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *pointer) const { Free(pointer); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using PKCS8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// Being noreturn, it lets callers use a checked result right after the test.
[[noreturn]] void fail(const char *what)
{
    throw PasskeyError::failure(QString::fromLatin1(what));
}

// Returns exactly 32 bytes, padded with zeros in front. A coordinate that happens to fit in 31
// bytes would otherwise come out short and give a malformed key.
QByteArray coordinate(const EVP_PKEY *key, const char *name)
{
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        fail("the public key cannot be read");
    // OpenSSL allocated the number because raw was null, so it is ours to free.
    const BigNumber value(raw);
    QByteArray bytes(32, '\0');
    if (BN_bn2binpad(value.get(), reinterpret_cast<unsigned char *>(bytes.data()), 32) != 32)
        fail("the public key cannot be read");
    return bytes;
}

PKey importPrivateKey(const QByteArray &der)
{
    // d2i moves the pointer it is given past what it read, so it gets a local one.
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    const PKCS8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, der.size()));
    if (!info)
        fail("the stored key cannot be read");
    PKey key(EVP_PKCS82PKEY(info.get()));
    // The PKCS#8 wrapper can hold other kinds of key, such as RSA; those are refused here rather
    // than at signing.
    if (!key || !EVP_PKEY_is_a(key.get(), "EC"))
        fail("the stored key cannot be read");
    return key;
}

// Holds one reference to a CBOR item and drops it on scope exit, also when add() or serialize()
// throws.
struct CborItem
{
    cbor_item_t *item;
    ~CborItem() { cbor_decref(&item); }
};

// Hands both items over to the map. cbor_map_add takes its own references, and cbor_move gives up
// the builder's, so the map ends up as sole owner. Null items from a failed build are caught here,
// which lets callers pass builder results straight in. Adding to a definite map that is already
// full fails too.
void add(cbor_item_t *map, cbor_item_t *key, cbor_item_t *value)
{
    if (!key || !value || !cbor_map_add(map, cbor_pair{cbor_move(key), cbor_move(value)}))
        fail("the CBOR map cannot be built");
}

QByteArray serialize(const cbor_item_t *item)
{
    unsigned char *buffer = nullptr;
    size_t capacity = 0;
    // A length of 0 signals failure. The buffer comes from malloc, so it is copied and then freed
    // by hand.
    const size_t length = cbor_serialize_alloc(item, &buffer, &capacity);
    if (length == 0) {
        std::free(buffer);
        fail("the CBOR value cannot be written");
    }
    QByteArray bytes(reinterpret_cast<const char *>(buffer), static_cast<qsizetype>(length));
    std::free(buffer);
    return bytes;
}

cbor_item_t *byteString(const QByteArray &bytes)
{
    return cbor_build_bytestring(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

// Writes the lowest width bytes, highest first: the value 32 with width 2 gives 00 20. Higher
// bytes are dropped, so the value must fit.
void appendBigEndian(QByteArray &bytes, quint64 value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((value >> shift) & 0xff));
}

} // namespace

// Only a buffer we alone hold is wiped: writing to a shared one would copy it first.
void cleanse(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void cleanse(QString &text)
{
    // size() counts UTF-16 units of two bytes, so eight characters mean 16 bytes to wipe.
    if (!text.isEmpty() && text.isDetached())
        OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    // The buffer starts as zeros, so a failure must throw and never hand it back as if it were
    // random.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        fail("no random bytes");
    return bytes;
}

KeyPair generateKeyPair()
{
    const PKey key(EVP_EC_gen("P-256"));
    if (!key)
        fail("no P-256 key could be made");
    const PKCS8 info(EVP_PKEY2PKCS8(key.get()));
    if (!info)
        fail("the new key cannot be encoded");
    // The first call, without a buffer, only measures; the second writes into an array of that
    // size. It advances its cursor, hence the separate pointer.
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (length <= 0)
        fail("the new key cannot be encoded");
    KeyPair pair;
    pair.privateKeyPKCS8 = QByteArray(length, '\0');
    auto *cursor = reinterpret_cast<unsigned char *>(pair.privateKeyPKCS8.data());
    i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor);
    pair.x = coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
    pair.y = coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
    return pair;
}

// Pass the message itself, not its digest: the SHA-256 step is part of the signing.
QByteArray signES256(const QByteArray &privateKeyPKCS8, const QByteArray &data)
{
    const PKey key = importPrivateKey(privateKeyPKCS8);
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        fail("the signature cannot be made");
    const auto *input = reinterpret_cast<const unsigned char *>(data.constData());
    size_t length = 0;
    // Gives an upper bound only. The DER form of an ECDSA signature varies in length with its two
    // integers.
    if (EVP_DigestSign(context.get(), nullptr, &length, input, static_cast<size_t>(data.size())) != 1)
        fail("the signature cannot be made");
    QByteArray signature(static_cast<qsizetype>(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, input,
                       static_cast<size_t>(data.size())) != 1)
        fail("the signature cannot be made");
    // length now holds the bytes really written; without the cut, a shorter signature would end in
    // stray zeros.
    signature.resize(static_cast<qsizetype>(length));
    return signature;
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray clientDataJSON(const QString &type, const QByteArray &challenge, const QString &relyingParty)
{
    // Written by hand: the members keep the order browsers give them.
    const auto quoted = [](const QString &text) {
        // dump() adds the quotation marks and escapes characters that would break the JSON.
        return QByteArray::fromStdString(nlohmann::json(text.toStdString()).dump());
    };
    return "{\"type\":" + quoted(type) + ",\"challenge\":" + quoted(encodeBase64URL(challenge))
        + ",\"origin\":" + quoted(QStringLiteral("https://") + relyingParty) + ",\"crossOrigin\":false}";
}

// Without attested data the result is 32 + 1 + 4 = 37 bytes. The flags are written as given, so a
// caller that passes attested data must set flagAttestedCredentialData itself.
QByteArray authenticatorData(const QString &relyingParty, quint8 flags, quint32 signCount,
                             const QByteArray &attestedCredentialData)
{
    QByteArray data = sha256(relyingParty.toUtf8());
    data.append(static_cast<char>(flags));
    appendBigEndian(data, signCount, 4);
    data.append(attestedCredentialData);
    return data;
}

QByteArray attestedCredentialData(const QByteArray &credentialID, const QByteArray &x, const QByteArray &y)
{
    QByteArray data(16, '\0');   // AAGUID: none for a software authenticator
    // The length field has two bytes, so an id may be at most 65535 bytes long. A 32-byte id gives
    // 16 + 2 + 32 bytes, followed by 77 for the COSE key with its 32-byte coordinates.
    appendBigEndian(data, static_cast<quint64>(credentialID.size()), 2);
    data.append(credentialID);
    data.append(coseES256Key(x, y));
    return data;
}

QByteArray coseES256Key(const QByteArray &x, const QByteArray &y)
{
    // The size must match the number of add() calls below: a sixth would fail, and a missing one
    // would leave the map incomplete.
    const CborItem map{cbor_new_definite_map(5)};
    // Canonical order: 1, 3, -1, -2, -3 (by encoded key bytes).
    add(map.item, cbor_build_uint8(1), cbor_build_uint8(2));    // kty: EC2
    // A CBOR negative integer stores n for the value -1 - n, so 6 stands for -7, and the keys 0, 1
    // and 2 below stand for -1, -2 and -3.
    add(map.item, cbor_build_uint8(3), cbor_build_negint8(6));  // alg: -7, ES256
    add(map.item, cbor_build_negint8(0), cbor_build_uint8(1));  // crv: P-256
    add(map.item, cbor_build_negint8(1), byteString(x));
    add(map.item, cbor_build_negint8(2), byteString(y));
    return serialize(map.item);
}

QByteArray noneAttestationObject(const QByteArray &authData)
{
    const CborItem map{cbor_new_definite_map(3)};
    // Canonical order: shorter keys first.
    add(map.item, cbor_build_string("fmt"), cbor_build_string("none"));
    // The "none" format carries no statement, but the member must still be there as an empty map.
    // The key lengths 3, 7 and 8 give the order.
    add(map.item, cbor_build_string("attStmt"), cbor_new_definite_map(0));
    add(map.item, cbor_build_string("authData"), byteString(authData));
    return serialize(map.item);
}

} // namespace doveraz::passkeys
