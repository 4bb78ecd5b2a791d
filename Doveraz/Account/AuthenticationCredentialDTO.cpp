#include "Doveraz/Account/AuthenticationCredentialDTO.h"

namespace doveraz {

Json AuthenticationCredentialDTO::Response::toJson() const
{
    Json json = Json::object();
    set(json, "clientDataJSON", clientDataJSON);
    set(json, "authenticatorData", authenticatorData);
    set(json, "signature", signature);
    setOptional(json, "userHandle", userHandle);
    return json;
}

Json AuthenticationCredentialDTO::toJson() const
{
    Json json = Json::object();
    set(json, "id", id);
    set(json, "rawId", rawId);
    set(json, "type", type);
    set(json, "response", response);
    return json;
}

} // namespace doveraz
