/*
 * Reads and checks the binary half of a passkey ceremony: CBOR attestation objects, authenticator
 * data, COSE public keys and ES256 signatures. Registration data goes through the attestation
 * reader, which yields the credential id and an OpenSSL key; a later sign-in goes through the
 * assertion reader, and its signature is then verified with that stored key. Malformed or
 * unacceptable input is thrown as a refusal with an HTTP status, while a signature that does not
 * verify is reported as false. Because refusals are exceptions, the CBOR items and the finished
 * key sit in owners that free them on the way out.
 */
#include "support/routes/AccountRoutesVerifier.h"

#include <cbor.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <QCryptographicHash>

namespace doveraz::test::webauthn {

// Wraps the OpenSSL handle, which it owns through PublicKeyDeleter.
struct PublicKey
{
    EVP_PKEY *key;
};

void PublicKeyDeleter::operator()(PublicKey *key) const
{
    EVP_PKEY_free(key->key);
    delete key;
}

// Never returns. Callers depend on that, for instance when they dereference an optional right
// after refusing its empty case.
void refuse(int status, const char *reason)
{
    throw Refusal{status, QString::fromLatin1(reason)};
}

namespace {

// Bits of the same flag byte: the first says that a credential id and key follow the fixed part,
// the second that an extension map does.
constexpr quint8 attestedCredentialDataFlag = 0x40;
constexpr quint8 extensionDataFlag = 0x80;

// Owns one reference to a loaded CBOR tree and drops it on scope exit, including when refuse
// throws. Pairs and strings reached through the tree are borrowed, so they must not outlive it.
struct Item
{
    cbor_item_t *item = nullptr;
    ~Item()
    {
        if (item)
            cbor_decref(&item);
    }
};

// Loads one CBOR item from the start of data; `read` is how many bytes it took
// (bytes after it are the caller's business).
cbor_item_t *load(const QByteArray &data, size_t *read)
{
    cbor_load_result result;
    cbor_item_t *item = cbor_load(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()), &result);
    if (!item || result.error.code != CBOR_ERR_NONE) {
        if (item)
            cbor_decref(&item);
        refuse(400, "malformed CBOR");
    }
    *read = result.read;
    return item;
}

// Gives nothing for other types and for strings sent in indefinite-length chunks, which have no
// single buffer to copy from.
std::optional<QByteArray> textKey(const cbor_item_t *item)
{
    if (!cbor_isa_string(item) || !cbor_string_is_definite(item))
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(cbor_string_handle(item)), static_cast<qsizetype>(cbor_string_length(item)));
}

std::optional<qint64> integer(const cbor_item_t *item)
{
    if (cbor_isa_uint(item))
        return static_cast<qint64>(cbor_get_int(item));
    // CBOR stores a negative number n as -1 - n, so the algorithm -7 arrives as 6 and -1 - 6
    // restores it.
    if (cbor_isa_negint(item))
        return -1 - static_cast<qint64>(cbor_get_int(item));
    return std::nullopt;
}

std::optional<QByteArray> bytes(const cbor_item_t *item)
{
    if (!cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item))
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(cbor_bytestring_handle(item)), static_cast<qsizetype>(cbor_bytestring_length(item)));
}

// Turns a COSE key map into a checked OpenSSL key. Bytes after the map are allowed, and `read`
// tells the caller where they begin.
PublicKeyPointer readCoseKey(const QByteArray &data, size_t *read)
{
    Item map{load(data, read)};
    if (!cbor_isa_map(map.item))
        refuse(400, "the credential public key is not a map");
    std::optional<qint64> kty, alg, crv;
    std::optional<QByteArray> x, y;
    const size_t size = cbor_map_size(map.item);
    cbor_pair *pairs = cbor_map_handle(map.item);
    for (size_t i = 0; i < size; ++i) {
        const std::optional<qint64> label = integer(pairs[i].key);
        // Labels that are not integers, and integer labels not listed below, are skipped; a label
        // that occurs twice keeps its last value.
        if (!label)
            continue;
        switch (*label) {
        case 1: kty = integer(pairs[i].value); break;
        case 3: alg = integer(pairs[i].value); break;
        case -1: crv = integer(pairs[i].value); break;
        case -2: x = bytes(pairs[i].value); break;
        case -3: y = bytes(pairs[i].value); break;
        default: break;
        }
    }
    // A missing or wrongly typed value is an empty optional, which compares unequal to the number
    // and is refused here as well.
    if (kty != 2 || alg != -7 || crv != 1)
        refuse(401, "the credential public key is no ES256 key on P-256");
    if (!x || !y || x->size() != 32 || y->size() != 32)
        refuse(400, "the credential public key has no coordinates");

    // The uncompressed point format: the byte 0x04, then x and y, 65 bytes in all. The exact
    // 32-byte check above keeps both halves at their fixed places.
    const QByteArray point = QByteArray(1, '\x04') + *x + *y;
    OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), static_cast<size_t>(point.size()));
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *key = nullptr;
    const bool built = context && EVP_PKEY_fromdata_init(context) == 1
        && EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // Freed before the refusal below, because these are plain pointers that a throw would leak.
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    if (!built)
        refuse(401, "the credential public key is not on the curve");
    // Takes ownership before the second check, so a refusal there frees the key too.
    PublicKeyPointer pointer(new PublicKey{key}, PublicKeyDeleter());
    EVP_PKEY_CTX *check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool onCurve = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!onCurve)
        refuse(401, "the credential public key is not on the curve");
    return pointer;
}

// The caller makes sure that offset + width lies within the data; width is at most 4. The cast to
// quint8 matters where char is signed: the bytes 00 90 give 144, and without it the 0x90 would
// spread its sign over the higher bits.
quint32 bigEndian(const QByteArray &data, qsizetype offset, int width)
{
    quint32 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | static_cast<quint8>(data.at(offset + i));
    return value;
}

AuthenticatorData readFixedPart(const QByteArray &data)
{
    // 32 bytes of relying party hash, one flag byte and a four-byte counter make 37.
    if (data.size() < 37)
        refuse(400, "the authenticator data is too short");
    AuthenticatorData result;
    result.rpIdHash = data.left(32);
    result.flags = static_cast<quint8>(data.at(32));
    result.signCount = bigEndian(data, 33, 4);
    return result;
}

// What follows the fixed part and any attested credential data: one CBOR map
// of extensions when the ED flag is set, nothing otherwise.
void readExtensions(quint8 flags, const QByteArray &rest)
{
    if (!(flags & extensionDataFlag)) {
        if (!rest.isEmpty())
            refuse(400, "bytes follow the authenticator data, and the extension flag is clear");
        return;
    }
    if (rest.isEmpty())
        refuse(400, "the extension flag is set, and no extensions follow");
    size_t read = 0;
    Item map{load(rest, &read)};
    if (!cbor_isa_map(map.item))
        refuse(400, "the extensions are not a map");
    // The map has to end exactly where the data does; its contents are not looked at.
    if (read != static_cast<size_t>(rest.size()))
        refuse(400, "bytes follow the extensions");
}

} // namespace

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Accepts just the "none" attestation and returns the credential it carries. The relying party
// hash, flags and id are handed back for the caller to judge.
AuthenticatorData readAttestationObject(const QByteArray &attestationObject)
{
    size_t read = 0;
    Item map{load(attestationObject, &read)};
    if (read != static_cast<size_t>(attestationObject.size()) || !cbor_isa_map(map.item))
        refuse(400, "the attestation object is not one map");
    std::optional<QByteArray> fmt, authData;
    // Stays false when attStmt is absent, so a missing statement is refused like one with
    // contents.
    bool emptyStatement = false;
    const size_t size = cbor_map_size(map.item);
    cbor_pair *pairs = cbor_map_handle(map.item);
    for (size_t i = 0; i < size; ++i) {
        const std::optional<QByteArray> key = textKey(pairs[i].key);
        if (key == "fmt")
            fmt = textKey(pairs[i].value);
        else if (key == "authData")
            authData = bytes(pairs[i].value);
        else if (key == "attStmt")
            emptyStatement = cbor_isa_map(pairs[i].value) && cbor_map_size(pairs[i].value) == 0;
    }
    if (!fmt || !authData)
        refuse(400, "the attestation object lacks fmt or authData");
    if (*fmt != "none" || !emptyStatement)
        refuse(401, "only the none attestation is accepted");

    AuthenticatorData result = readFixedPart(*authData);
    if (!(result.flags & attestedCredentialDataFlag))
        refuse(401, "the authenticator data holds no credential");
    // AAGUID (16), credential id length (2), credential id, COSE key.
    if (authData->size() < 37 + 18)
        refuse(400, "the attested credential data is too short");
    // The length follows the 16-byte AAGUID, which is skipped. For a 16-byte id the key starts at
    // 37 + 18 + 16 = 71, so the data needs at least 72 bytes for any key to follow.
    const quint32 idLength = bigEndian(*authData, 37 + 16, 2);
    const qsizetype keyStart = 37 + 18 + idLength;
    if (idLength == 0 || authData->size() <= keyStart)
        refuse(400, "the credential id does not fit");
    result.credentialID = authData->mid(37 + 18, idLength);
    size_t keyLength = 0;
    // Gets everything from the key onwards, since the key's length is known only once its CBOR has
    // been read. A 77-byte key starting at 71 leaves the extensions to begin at 148.
    result.publicKey = readCoseKey(authData->mid(keyStart), &keyLength);
    readExtensions(result.flags, authData->mid(keyStart + static_cast<qsizetype>(keyLength)));
    return result;
}

// The result has no credential id or key: the caller finds the stored passkey by the id in the
// request.
AuthenticatorData readAssertionData(const QByteArray &authenticatorData)
{
    AuthenticatorData result = readFixedPart(authenticatorData);
    if (result.flags & attestedCredentialDataFlag)
        refuse(400, "an assertion carries no credential data");
    readExtensions(result.flags, authenticatorData.mid(37));
    return result;
}

// Hashes the data itself, so the caller passes the signed bytes unhashed, and expects the
// signature in DER form. OpenSSL returns 1 for a match and 0 or a negative number otherwise;
// comparing with 1 makes a mismatch and an unreadable signature both false.
bool verifyES256(const PublicKeyPointer &key, const QByteArray &data, const QByteArray &derSignature)
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool valid = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key->key) == 1
        && EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(derSignature.constData()),
                            static_cast<size_t>(derSignature.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()))
            == 1;
    EVP_MD_CTX_free(context);
    return valid;
}

} // namespace doveraz::test::webauthn
