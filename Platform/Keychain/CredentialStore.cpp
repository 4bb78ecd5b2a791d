/*
 * Keeps the process-wide store in one slot behind a mutex: shared() builds the keyring store when
 * the slot is empty, and setShared() replaces it while pointers already handed out stay valid.
 */
#include "Platform/Keychain/CredentialStore.h"

#include "Platform/Keychain/KeychainCredentialStore.h"

#include <QMutex>
#include <QMutexLocker>

namespace doveraz {

namespace {

QMutex sharedMutex;
std::shared_ptr<CredentialStore> sharedStore;

} // namespace

std::shared_ptr<CredentialStore> CredentialStore::shared()
{
    QMutexLocker locker(&sharedMutex);
    if (!sharedStore)
        sharedStore = std::make_shared<KeychainCredentialStore>();
    return sharedStore;
}

void CredentialStore::setShared(std::shared_ptr<CredentialStore> store)
{
    QMutexLocker locker(&sharedMutex);
    sharedStore = std::move(store);
}

} // namespace doveraz
