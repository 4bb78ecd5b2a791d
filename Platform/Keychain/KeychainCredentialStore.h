#pragma once

#include "Platform/Keychain/CredentialStore.h"

namespace doveraz {

// The desktop keyring through QtKeychain and the Secret Service
// (org.freedesktop.secrets). Before every operation it makes sure a Secret
// Service owns that name or can be activated, and answers a ping: QtKeychain
// reports success and then crashes when none runs. It never falls back to
// QtKeychain's plain-text store. Operations may be awaited from any thread;
// the keyring work itself runs on the application's thread.
class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("com.yourapp.doveraz"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    enum class Operation { read, write, remove };
    QCoro::Task<std::optional<QString>> run(Operation operation, QString key, QString value);
    QCoro::Task<std::optional<QString>> runHere(Operation operation, QString key, QString value);

    QString m_service;
};

} // namespace doveraz
