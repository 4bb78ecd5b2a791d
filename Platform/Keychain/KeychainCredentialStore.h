#pragma once

#include "Platform/Keychain/CredentialStore.h"

namespace doveraz {

// The desktop keyring through QtKeychain and the Secret Service
// (org.freedesktop.secrets). Before every operation it makes sure a Secret
// Service owns that name or can be activated, and answers a ping: how
// QtKeychain itself fails without one depends on its version and backend (0.13
// can report success and then crash), so we fail first, with one clear
// message. It never falls back to QtKeychain's plain-text store.
//
// QtKeychain answers "not found" also for an item in a locked collection
// whose unlock prompt was dismissed, and "removed" for one it could not
// remove there. So an item it calls absent is looked up on the Secret Service
// itself (SecretServiceLock): one held in a locked collection is a `locked`
// error, never "nothing stored". Where nobody asked the user to unlock (a
// removal, which QtKeychain's library makes without asking, or a locked
// default collection that hides whether the item is there), the service's
// unlock prompt is shown and the operation runs once more; dismissed, it is
// `locked` as well. A failed write in a locked keyring says so too. Operations may be awaited
// from any thread that runs an event loop; the keyring work itself runs on
// the application's thread.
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
    // mayAskToUnlock: where nobody asked the user to unlock, the service's
    // unlock prompt is shown, then the job runs once more.
    QCoro::Task<std::optional<QString>> runHere(Operation operation, QString key, QString value, bool mayAskToUnlock = true);

    QString m_service;
};

} // namespace doveraz
