#pragma once

#include "Doveraz/Account/WebAuthnWireCoding.h"

#include <QString>

namespace doveraz {

// The body of POST /users/webauthn/register/begin: the fields as typed on the
// sign-in screen, untrimmed; username is the e-mail address again.
struct UserRegistrationData
{
    QString email;
    QString password;
    QString username;

    Json toJson() const;
};

} // namespace doveraz
