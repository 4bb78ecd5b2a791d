// Runs against a real gnome-keyring Secret Service on a private bus
// (label keyring: tests/support/with-keyring.sh).

#include "Platform/Foundation/Error.h"
#include "Platform/Keychain/CredentialStoreError.h"
#include "Platform/Keychain/KeychainCredentialStore.h"
#include "support/KeyringLock.h"
#include "support/TestMain.h"

#include "CredentialStoreContract.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QThread>

#include <atomic>

using namespace doveraz;

namespace {

struct WorkerRead
{
    std::optional<QString> value;
    QString error;
    QThread *resumedOn = nullptr;
    std::atomic_bool done = false;
};

QCoro::Task<> readOnWorker(KeychainCredentialStore *store, QString key, WorkerRead *result)
{
    try {
        result->value = co_await store->read(key);
    } catch (const std::exception &error) {
        result->error = describe(error);
    }
    result->resumedOn = QThread::currentThread();
    result->done = true;
}

} // namespace

class tst_KeychainCredentialStore : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data() { test::addCredentialValueRows(); }
    void roundTrip();
    void keysAreIndependent();
    void storedInTheKeyringNotInFiles();
    void awaitableFromWorkerThread();
    void lockedKeyringIsNeverNothing_data();
    void lockedKeyringIsNeverNothing();
};

void tst_KeychainCredentialStore::roundTrip()
{
    QFETCH(QString, value);
    KeychainCredentialStore store;
    test::checkRoundTrip(store, QStringLiteral("roundTrip-") + QString::fromLatin1(QTest::currentDataTag()), value);
}

void tst_KeychainCredentialStore::keysAreIndependent()
{
    KeychainCredentialStore store;
    test::checkKeysAreIndependent(store);
}

void tst_KeychainCredentialStore::storedInTheKeyringNotInFiles()
{
    const QString secret = QStringLiteral("sk-never-in-a-file-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        KeychainCredentialStore store;
        test::waitFor(store.write(QStringLiteral("embeddingsAPIKey"), secret));
    }
    // Another store (as after a restart) finds it in the keyring.
    KeychainCredentialStore later;
    QCOMPARE(test::waitFor(later.read(QStringLiteral("embeddingsAPIKey"))), std::optional<QString>(secret));

    // No plain-text fallback: no file in the test's home holds the secret.
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
    }
    test::waitFor(later.remove(QStringLiteral("embeddingsAPIKey")));
}

void tst_KeychainCredentialStore::awaitableFromWorkerThread()
{
    KeychainCredentialStore store;
    test::waitFor(store.write(QStringLiteral("authToken"), QStringLiteral("from the GUI thread")));

    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    WorkerRead result;
    QMetaObject::invokeMethod(&context, [&store, &result] {
        // Not kept: the task runs on by itself and reports through result.
        (void)readOnWorker(&store, QStringLiteral("authToken"), &result);
    });
    QTRY_VERIFY_WITH_TIMEOUT(result.done, 20000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.value, std::optional<QString>(QStringLiteral("from the GUI thread")));
    // It comes back to the thread that awaited.
    QCOMPARE(result.resumedOn, &worker);
    worker.quit();
    QVERIFY(worker.wait(10000));
    test::waitFor(store.remove(QStringLiteral("authToken")));
}

// The keyring's library answers "not found" for an item of a locked
// collection (its unlock prompt dismissed: none can be shown here) and
// "removed" for one it left there. Each operation fails as locked instead,
// and nothing stored changes.
void tst_KeychainCredentialStore::lockedKeyringIsNeverNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("stored");   // the key holds a value before the lock
    QTest::addColumn<QString>("undone");
    QTest::newRow("read of a stored value") << "read" << true << "read";
    QTest::newRow("read of a key never written") << "read" << false << "read";
    QTest::newRow("write over a stored value") << "write" << true << "stored";
    QTest::newRow("write of a new key") << "write" << false << "stored";
    QTest::newRow("remove of a stored value") << "remove" << true << "removed";
    QTest::newRow("remove of a key never written") << "remove" << false << "removed";
}

void tst_KeychainCredentialStore::lockedKeyringIsNeverNothing()
{
    QFETCH(QString, operation);
    QFETCH(bool, stored);
    QFETCH(QString, undone);
    const QString key = QStringLiteral("locked-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const std::optional<QString> before = stored ? std::optional<QString>(QStringLiteral("kept")) : std::nullopt;
    KeychainCredentialStore store;
    if (before)
        test::waitFor(store.write(key, *before));

    test::lockKeyring();
    auto unlockAtEnd = qScopeGuard([] {
        if (test::keyringIsLocked())
            test::unlockKeyring();
    });
    std::optional<int> code;
    QString message;
    try {
        test::runOperation(store, operation, key, QStringLiteral("written while locked"));
    } catch (const CredentialStoreError &error) {
        code = error.code();
        message = describe(error);
    }
    QCOMPARE(code, std::optional<int>(CredentialStoreError::locked));
    QCOMPARE(message, QStringLiteral("The desktop keyring is locked, so \"%1\" could not be %2. Unlock the keyring and try again.")
                          .arg(key, undone));

    test::unlockKeyring();
    QCOMPARE(test::waitFor(store.read(key)), before);
    test::waitFor(store.remove(key));
}

DOVERAZ_TEST_MAIN(tst_KeychainCredentialStore)
#include "tst_KeychainCredentialStore.moc"
