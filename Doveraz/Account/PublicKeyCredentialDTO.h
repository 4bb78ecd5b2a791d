#pragma once

#include "Doveraz/Account/WebAuthnWireCoding.h"

#include <QString>

namespace doveraz {

// What both passkey finish bodies share: the credential's id, the same text as
// rawId, its type and the authenticator's response, written in this order.
template<class AuthenticatorResponse>
struct PublicKeyCredentialDTO
{
    using Response = AuthenticatorResponse;

    QString id;
    QString rawId;
    QString type = QStringLiteral("public-key");
    Response response;

    Json toJson() const
    {
        Json json = Json::object();
        set(json, "id", id);
        set(json, "rawId", rawId);
        set(json, "type", type);
        set(json, "response", response);
        return json;
    }
};

} // namespace doveraz
