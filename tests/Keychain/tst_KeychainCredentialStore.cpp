// Runs against a real gnome-keyring Secret Service on a private bus
// (label keyring: tests/support/with-keyring.sh).

#include "Platform/Foundation/Error.h"
#include "Platform/Keychain/KeychainCredentialStore.h"
#include "support/TestMain.h"

#include "CredentialStoreContract.h"

#include <QDirIterator>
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

DOVERAZ_TEST_MAIN(tst_KeychainCredentialStore)
#include "tst_KeychainCredentialStore.moc"
