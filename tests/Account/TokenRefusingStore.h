#pragma once

#include "Platform/Keychain/CredentialStoreError.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"

namespace doveraz::test {

// A credential store that refuses to save the session token and keeps
// everything else (the passkeys among it).
class TokenRefusingStore : public InMemoryCredentialStore
{
public:
    QCoro::Task<> write(QString key, QString value) override
    {
        if (key == QLatin1String("authToken"))
            throw CredentialStoreError(CredentialStoreError::writeFailed, QStringLiteral("The keyring refused to save “authToken”."));
        co_await InMemoryCredentialStore::write(key, value);
    }
};

} // namespace doveraz::test
