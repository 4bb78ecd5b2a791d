/*
 * Turns the authenticator's sign-in answer into JSON under the member names of the WebAuthn
 * standard, so the keys must stay exactly as written.
 */
#include "Doveraz/Account/AuthenticationCredentialDTO.h"

namespace doveraz {

Json AuthenticatorAssertionResponseDTO::toJson() const
{
    Json json = Json::object();
    set(json, "clientDataJSON", clientDataJSON);
    set(json, "authenticatorData", authenticatorData);
    set(json, "signature", signature);
    setOptional(json, "userHandle", userHandle);
    return json;
}

} // namespace doveraz
