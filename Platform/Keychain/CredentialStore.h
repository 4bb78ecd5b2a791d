#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <memory>
#include <optional>

namespace doveraz {

// Where the application keeps its secrets ("authToken", "embeddingsAPIKey"):
// never in settings, logs or the console. Operations may wait for the desktop
// keyring (which can ask the user to unlock it), so they are awaitable; they
// throw CredentialStoreError on failure.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // The stored value, or none when the key holds nothing; a store that
    // cannot tell (a locked keyring) throws instead.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that holds nothing succeeds; one the store cannot reach
    // (a locked keyring) throws.
    virtual QCoro::Task<> remove(QString key) = 0;

    // The process-wide store: the desktop keyring unless setShared() put
    // another one in place (the test main puts an InMemoryCredentialStore);
    // setShared(nullptr) goes back to the keyring. Hold the returned pointer
    // for the duration of the await.
    static std::shared_ptr<CredentialStore> shared();
    static void setShared(std::shared_ptr<CredentialStore> store);
};

} // namespace doveraz
