#pragma once

#include "Doveraz/Account/PublicKeyCredentialDTO.h"

#include <QString>

#include <optional>

namespace doveraz {

// The authenticator's part of a sign-in; userHandle is left out entirely when
// the assertion has none.
struct AuthenticatorAssertionResponseDTO
{
    QString clientDataJSON;
    QString authenticatorData;
    QString signature;
    std::optional<QString> userHandle;

    Json toJson() const;
};

// The body of POST /users/webauthn/login/finish; every byte value base64url
// without padding.
using AuthenticationCredentialDTO = PublicKeyCredentialDTO<AuthenticatorAssertionResponseDTO>;

} // namespace doveraz
