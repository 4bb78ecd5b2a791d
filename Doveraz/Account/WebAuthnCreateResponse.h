/*
 * Unwraps the registration options from the reply's required "publicKey" object, so that the
 * ceremony can read the challenge and user from them.
 */
#pragma once

#include "Doveraz/Account/PublicKeyCredentialCreationOptionsDTO.h"

namespace doveraz {

// The reply of POST /users/webauthn/register/begin.
struct WebAuthnCreateResponse
{
    PublicKeyCredentialCreationOptionsDTO publicKey;

    static WebAuthnCreateResponse fromJson(const Json &json)
    {
        return {required<PublicKeyCredentialCreationOptionsDTO>(json, "publicKey")};
    }
};

} // namespace doveraz
