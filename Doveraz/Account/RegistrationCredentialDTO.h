#pragma once

#include "Doveraz/Account/WebAuthnWireCoding.h"

#include <QString>

namespace doveraz {

// The body of POST /users/webauthn/register/finish; every byte value base64url
// without padding, rawId the same text as id.
struct RegistrationCredentialDTO
{
    struct Response
    {
        QString clientDataJSON;
        QString attestationObject;

        Json toJson() const;
    };

    QString id;
    QString rawId;
    QString type = QStringLiteral("public-key");
    Response response;

    Json toJson() const;
};

} // namespace doveraz
