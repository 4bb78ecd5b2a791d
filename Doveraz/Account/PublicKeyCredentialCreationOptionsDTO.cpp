/*
 * Turns the registration options' JSON into nested structs, with each nested type reading its own
 * object. The base64url strings are kept as text here; the ceremony decodes them later.
 */
#include "Doveraz/Account/PublicKeyCredentialCreationOptionsDTO.h"

namespace doveraz {

PublicKeyCredentialCreationOptionsDTO::RP PublicKeyCredentialCreationOptionsDTO::RP::fromJson(const Json &json)
{
    // Filled by position: id and name are both strings, so swapping them would still compile.
    return {required<QString>(json, "id"), required<QString>(json, "name")};
}

PublicKeyCredentialCreationOptionsDTO::UserEntity PublicKeyCredentialCreationOptionsDTO::UserEntity::fromJson(const Json &json)
{
    return {required<QString>(json, "id"), required<QString>(json, "name"), required<QString>(json, "displayName")};
}

PublicKeyCredentialCreationOptionsDTO::PubKeyCredParam
PublicKeyCredentialCreationOptionsDTO::PubKeyCredParam::fromJson(const Json &json)
{
    // Signed, because COSE algorithm identifiers can be negative, such as -7 for ES256.
    return {required<QString>(json, "type"), required<qint64>(json, "alg")};
}

PublicKeyCredentialCreationOptionsDTO PublicKeyCredentialCreationOptionsDTO::fromJson(const Json &json)
{
    PublicKeyCredentialCreationOptionsDTO options;
    options.challenge = required<QString>(json, "challenge");
    options.rp = required<RP>(json, "rp");
    options.user = required<UserEntity>(json, "user");
    options.pubKeyCredParams = required<QList<PubKeyCredParam>>(json, "pubKeyCredParams");
    return options;
}

} // namespace doveraz
