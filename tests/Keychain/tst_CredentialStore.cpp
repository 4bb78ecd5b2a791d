/*
 * Runs the shared store contract on InMemoryCredentialStore and checks that the process-wide store
 * can be replaced and reset. The contract tests each build their own store, while the last test
 * changes the shared one and ends by setting an in-memory store again.
 */
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Keychain/KeychainCredentialStore.h"
#include "support/TestMain.h"

#include "CredentialStoreContract.h"

using namespace doveraz;

class tst_CredentialStore : public QObject
{
    Q_OBJECT

private slots:
    void inMemoryRoundTrip_data() { test::addCredentialValueRows(); }
    void inMemoryRoundTrip();
    void inMemoryKeysAreIndependent();
    void sharedStoreIsReplaceable();
};

void tst_CredentialStore::inMemoryRoundTrip()
{
    QFETCH(QString, value);
    // A new store for each row, since the contract first reads the key and expects nothing there.
    InMemoryCredentialStore store;
    test::checkRoundTrip(store, QStringLiteral("authToken"), value);
}

void tst_CredentialStore::inMemoryKeysAreIndependent()
{
    InMemoryCredentialStore store;
    test::checkKeysAreIndependent(store);
}

void tst_CredentialStore::sharedStoreIsReplaceable()
{
    // The test main keeps tests away from the real keyring.
    QVERIFY(dynamic_cast<InMemoryCredentialStore *>(CredentialStore::shared().get()));
    auto memory = std::make_shared<InMemoryCredentialStore>();
    CredentialStore::setShared(memory);
    QCOMPARE(CredentialStore::shared(), memory);
    // Written through shared() and read back through memory, so both must reach the same object.
    test::waitFor(CredentialStore::shared()->write(QStringLiteral("authToken"), QStringLiteral("t")));
    QCOMPARE(test::waitFor(memory->read(QStringLiteral("authToken"))), std::optional<QString>(QStringLiteral("t")));
    // Without a replacement it is the desktop keyring (only made here, not used).
    CredentialStore::setShared(nullptr);
    QVERIFY(dynamic_cast<KeychainCredentialStore *>(CredentialStore::shared().get()));
    // Keeps whatever runs later in this process off the desktop keyring.
    CredentialStore::setShared(std::make_shared<InMemoryCredentialStore>());
}

DOVERAZ_TEST_MAIN(tst_CredentialStore)
#include "tst_CredentialStore.moc"
