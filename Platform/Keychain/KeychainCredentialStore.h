#pragma once

#include "Platform/Keychain/CredentialStore.h"

namespace doveraz {

// The desktop keyring through QtKeychain and the Secret Service
// (org.freedesktop.secrets). Before every operation it makes sure a Secret
// Service owns that name or can be activated, and answers a ping: how
// QtKeychain itself fails without one depends on its version and backend (0.13
// can report success and then crash), so we fail first, with one clear
// message. It never falls back to QtKeychain's plain-text store. Operations
// may be awaited from any thread that runs an event loop; the keyring work
// itself runs on the application's thread.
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
