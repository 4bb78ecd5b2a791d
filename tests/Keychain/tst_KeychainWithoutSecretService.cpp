// On a private bus where no Secret Service runs or can be started (label
// dbus): every operation fails with a clear error, never a crash or a hang.

#include "Platform/Keychain/KeychainCredentialStore.h"
#include "support/TestMain.h"

#include "CredentialStoreContract.h"

using namespace doveraz;

class tst_KeychainWithoutSecretService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyOperationFailsClearly_data() { test::addOperationRows(); }
    void everyOperationFailsClearly();
};

void tst_KeychainWithoutSecretService::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
}

void tst_KeychainWithoutSecretService::everyOperationFailsClearly()
{
    QFETCH(QString, operation);
    KeychainCredentialStore store;
    test::checkFailsWithoutSecretService(store, operation);
}

DOVERAZ_TEST_MAIN(tst_KeychainWithoutSecretService)
#include "tst_KeychainWithoutSecretService.moc"
