#pragma once

#include "Platform/Foundation/Error.h"

namespace doveraz {

// Every failure of a CredentialStore, with a message fit to show the user.
// Messages name the key, never the secret. A locked keyring (also one whose
// unlock prompt was dismissed) is `locked` for every operation: it never
// reads as "nothing stored" or "removed".
class CredentialStoreError : public Error
{
public:
    enum Code { noSecretService = 1, noSessionBus, timedOut, readFailed, writeFailed, removeFailed, locked };

    CredentialStoreError(Code code, QString message)
        : Error(QStringLiteral("Doveraz.CredentialStoreError"), code, std::move(message))
    {
    }
};

} // namespace doveraz
