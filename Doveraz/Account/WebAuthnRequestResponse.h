/*
 * Unwraps the sign-in options from the reply's "publicKey" object; if it is missing, the sign-in
 * ends as a network error.
 */
#pragma once

#include "Doveraz/Account/PublicKeyCredentialRequestOptionsDTO.h"

namespace doveraz {

// The reply of GET /users/webauthn/login/begin.
struct WebAuthnRequestResponse
{
    PublicKeyCredentialRequestOptionsDTO publicKey;

    static WebAuthnRequestResponse fromJson(const Json &json)
    {
        return {required<PublicKeyCredentialRequestOptionsDTO>(json, "publicKey")};
    }
};

} // namespace doveraz
