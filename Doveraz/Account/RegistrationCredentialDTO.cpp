/*
 * Writes the attestation response as a JSON object, which PublicKeyCredentialDTO nests under
 * "response".
 */
#include "Doveraz/Account/RegistrationCredentialDTO.h"

namespace doveraz {

Json AuthenticatorAttestationResponseDTO::toJson() const
{
    Json json = Json::object();
    set(json, "clientDataJSON", clientDataJSON);
    set(json, "attestationObject", attestationObject);
    return json;
}

} // namespace doveraz
