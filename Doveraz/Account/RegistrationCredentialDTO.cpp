#include "Doveraz/Account/RegistrationCredentialDTO.h"

namespace doveraz {

Json RegistrationCredentialDTO::Response::toJson() const
{
    Json json = Json::object();
    set(json, "clientDataJSON", clientDataJSON);
    set(json, "attestationObject", attestationObject);
    return json;
}

Json RegistrationCredentialDTO::toJson() const
{
    Json json = Json::object();
    set(json, "id", id);
    set(json, "rawId", rawId);
    set(json, "type", type);
    set(json, "response", response);
    return json;
}

} // namespace doveraz
