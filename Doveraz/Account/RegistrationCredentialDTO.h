#pragma once

#include "Doveraz/Account/PublicKeyCredentialDTO.h"

#include <QString>

namespace doveraz {

// The authenticator's part of a registration.
struct AuthenticatorAttestationResponseDTO
{
    QString clientDataJSON;
    QString attestationObject;

    Json toJson() const;
};

// The body of POST /users/webauthn/register/finish; every byte value base64url
// without padding.
using RegistrationCredentialDTO = PublicKeyCredentialDTO<AuthenticatorAttestationResponseDTO>;

} // namespace doveraz
