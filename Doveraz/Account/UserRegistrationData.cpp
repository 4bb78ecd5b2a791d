/*
 * Writes the three sign-up fields as strings of one flat JSON object.
 */
#include "Doveraz/Account/UserRegistrationData.h"

namespace doveraz {

Json UserRegistrationData::toJson() const
{
    Json json = Json::object();
    set(json, "email", email);
    set(json, "password", password);
    set(json, "username", username);
    return json;
}

} // namespace doveraz
