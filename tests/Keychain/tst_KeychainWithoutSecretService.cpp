// On a private bus where no Secret Service runs or can be started (label
// dbus): every operation fails with a clear error, never a crash or a hang.

#include "Platform/Keychain/CredentialStoreError.h"
#include "Platform/Keychain/KeychainCredentialStore.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

using namespace doveraz;

class tst_KeychainWithoutSecretService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyOperationFailsClearly_data();
    void everyOperationFailsClearly();
};

void tst_KeychainWithoutSecretService::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
}

void tst_KeychainWithoutSecretService::everyOperationFailsClearly_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("read") << "read";
    QTest::newRow("write") << "write";
    QTest::newRow("remove") << "remove";
}

void tst_KeychainWithoutSecretService::everyOperationFailsClearly()
{
    QFETCH(QString, operation);
    KeychainCredentialStore store;
    const QString key = QStringLiteral("authToken");
    try {
        if (operation == QLatin1String("read"))
            test::waitFor(store.read(key));
        else if (operation == QLatin1String("write"))
            test::waitFor(store.write(key, QStringLiteral("secret")));
        else
            test::waitFor(store.remove(key));
        QFAIL("no error although no Secret Service runs");
    } catch (const CredentialStoreError &error) {
        QCOMPARE(error.code(), int(CredentialStoreError::noSecretService));
        QCOMPARE(describe(error), QStringLiteral("No Secret Service is running (org.freedesktop.secrets); "
                                                 "Doveraz keeps its secrets only in the desktop keyring."));
    }
    // Nothing was written anywhere instead.
    QVERIFY(!QFile::exists(QDir::homePath() + QStringLiteral("/.config/Doveraz/Doveraz.conf")));
}

DOVERAZ_TEST_MAIN(tst_KeychainWithoutSecretService)
#include "tst_KeychainWithoutSecretService.moc"
