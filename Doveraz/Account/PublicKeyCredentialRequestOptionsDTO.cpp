/*
 * Reads the sign-in options' JSON, insisting on the challenge alone; the other two fields stay
 * without a value when absent.
 */
#include "Doveraz/Account/PublicKeyCredentialRequestOptionsDTO.h"

namespace doveraz {

PublicKeyCredentialRequestOptionsDTO::CredentialDescriptor
PublicKeyCredentialRequestOptionsDTO::CredentialDescriptor::fromJson(const Json &json)
{
    // Filled by position, type before id as declared; both are strings, so a swap would still
    // compile.
    return {required<QString>(json, "type"), required<QString>(json, "id")};
}

PublicKeyCredentialRequestOptionsDTO PublicKeyCredentialRequestOptionsDTO::fromJson(const Json &json)
{
    PublicKeyCredentialRequestOptionsDTO options;
    options.challenge = required<QString>(json, "challenge");
    options.rpId = optional<QString>(json, "rpId");
    options.allowCredentials = optional<QList<CredentialDescriptor>>(json, "allowCredentials");
    return options;
}

} // namespace doveraz
