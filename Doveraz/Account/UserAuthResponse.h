#pragma once

#include "Doveraz/Account/CurrentUser.h"
#include "Doveraz/Account/WebAuthnWireCoding.h"

namespace doveraz {

// The reply of both finish requests: the session token and the signed-in user.
struct UserAuthResponse
{
    QString token;
    CurrentUser user;

    static UserAuthResponse fromJson(const Json &json)
    {
        return {required<QString>(json, "token"), required<CurrentUser>(json, "user")};
    }
};

} // namespace doveraz
