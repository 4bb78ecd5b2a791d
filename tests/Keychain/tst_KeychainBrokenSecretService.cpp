// On a private bus that offers a Secret Service for activation which then
// fails to start (broken-secret-service.conf): the same clear error as when
// there is none.

#include "Platform/Keychain/KeychainCredentialStore.h"
#include "support/TestMain.h"

#include "CredentialStoreContract.h"

#include <QDBusConnection>
#include <QDBusMessage>

using namespace doveraz;

class tst_KeychainBrokenSecretService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyOperationFailsClearly_data() { test::addOperationRows(); }
    void everyOperationFailsClearly();
};

void tst_KeychainBrokenSecretService::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
    // The bus must offer it, or this test would repeat the one without a service.
    const QDBusMessage list = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    QVERIFY(list.arguments().value(0).toStringList().contains(QStringLiteral("org.freedesktop.secrets")));
}

void tst_KeychainBrokenSecretService::everyOperationFailsClearly()
{
    QFETCH(QString, operation);
    KeychainCredentialStore store;
    test::checkFailsWithoutSecretService(store, operation);
}

DOVERAZ_TEST_MAIN(tst_KeychainBrokenSecretService)
#include "tst_KeychainBrokenSecretService.moc"
