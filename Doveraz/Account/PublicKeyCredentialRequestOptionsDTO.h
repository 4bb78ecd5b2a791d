#pragma once

#include "Doveraz/Account/WebAuthnWireCoding.h"

#include <QList>
#include <QString>

#include <optional>

namespace doveraz {

// The options for a sign-in assertion, as the sign-in begin reply gives them.
// allowCredentials is read but not used: any passkey of the relying party may answer.
struct PublicKeyCredentialRequestOptionsDTO
{
    struct CredentialDescriptor
    {
        QString type;
        QString id;

        static CredentialDescriptor fromJson(const Json &json);
    };

    QString challenge;               // base64url
    std::optional<QString> rpId;     // none: "localhost"
    std::optional<QList<CredentialDescriptor>> allowCredentials;

    static PublicKeyCredentialRequestOptionsDTO fromJson(const Json &json);
};

} // namespace doveraz
