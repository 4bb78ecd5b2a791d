#pragma once

#include "Doveraz/Account/WebAuthnWireCoding.h"

#include <QList>
#include <QString>

namespace doveraz {

// The options for creating a passkey, as the registration begin reply gives
// them. Every field is required; rp.name and user.displayName are read but
// not used, pubKeyCredParams tells the authenticator which keys the relying
// party takes.
struct PublicKeyCredentialCreationOptionsDTO
{
    struct RP
    {
        QString id;
        QString name;

        static RP fromJson(const Json &json);
    };

    struct UserEntity
    {
        QString id;   // base64url of the user handle
        QString name;
        QString displayName;

        static UserEntity fromJson(const Json &json);
    };

    struct PubKeyCredParam
    {
        QString type;
        qint64 alg = 0;

        static PubKeyCredParam fromJson(const Json &json);
    };

    QString challenge;   // base64url
    RP rp;
    UserEntity user;
    QList<PubKeyCredParam> pubKeyCredParams;

    static PublicKeyCredentialCreationOptionsDTO fromJson(const Json &json);
};

} // namespace doveraz
