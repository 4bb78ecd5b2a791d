/*
 * Moves a user into and out of a JSON object, one key per field. username and hasConfirmedEmail
 * use required and set, the other four optional and setOptional, so a field must keep the same
 * kind and key in both directions.
 */
#include "Doveraz/Account/CurrentUser.h"

namespace doveraz {

CurrentUser CurrentUser::fromJson(const Json &json)
{
    CurrentUser user;
    user.id = optional<QUuid>(json, "id");
    user.email = optional<QString>(json, "email");
    user.username = required<QString>(json, "username");
    user.hasConfirmedEmail = required<bool>(json, "hasConfirmedEmail");
    user.createdAt = optional<QDateTime>(json, "createdAt");
    user.updatedAt = optional<QDateTime>(json, "updatedAt");
    return user;
}

Json CurrentUser::toJson() const
{
    Json json = Json::object();
    setOptional(json, "id", id);
    setOptional(json, "email", email);
    set(json, "username", username);
    set(json, "hasConfirmedEmail", hasConfirmedEmail);
    setOptional(json, "createdAt", createdAt);
    setOptional(json, "updatedAt", updatedAt);
    return json;
}

} // namespace doveraz
