#pragma once

#include "Doveraz/Account/WebAuthnWireCoding.h"

#include <QString>

#include <optional>

namespace doveraz {

// The body of POST /users/webauthn/login/finish; every byte value base64url
// without padding. userHandle is left out entirely when the assertion has none.
struct AuthenticationCredentialDTO
{
    struct Response
    {
        QString clientDataJSON;
        QString authenticatorData;
        QString signature;
        std::optional<QString> userHandle;

        Json toJson() const;
    };

    QString id;
    QString rawId;
    QString type = QStringLiteral("public-key");
    Response response;

    Json toJson() const;
};

} // namespace doveraz
