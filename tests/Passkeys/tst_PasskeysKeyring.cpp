// Passkeys in the real desktop keyring (label keyring: a gnome-keyring Secret
// Service on a private bus): registered, then found again by a new store and
// a new service, with no key, password or token left anywhere else; and a
// keyring locked behind the application's back, which the sign-in screen
// names and which never costs a saved passkey.

#include "Doveraz/Account/WebAuthnService.h"
#include "Doveraz/App/BackendURL.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Base64URL.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/KeychainCredentialStore.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"
#include "support/KeyringLock.h"
#include "support/Screenshot.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include "Account/AuthenticationScreen.h"
#include "GatedCredentialStore.h"

#include <QDateTime>
#include <QDirIterator>
#include <QScopeGuard>
#include <QSettings>
#include <QWidget>

using namespace doveraz;
using namespace doveraz::test;

namespace {

const QString passkeyItem = PlatformPasskeyAuthenticator::storeKey(QStringLiteral("localhost"));

} // namespace

class tst_PasskeysKeyring : public QObject
{
    Q_OBJECT

    TestBackend m_backend;
    std::shared_ptr<ScriptedPasskeyApproval> m_approval = std::make_shared<ScriptedPasskeyApproval>();
    QWidget m_anchor;

    // The process's store: the keyring, with a new service that reads it.
    static void useStore(std::shared_ptr<CredentialStore> store)
    {
        CredentialStore::setShared(std::move(store));
        WebAuthnService::resetShared();
    }

    QStringList savedAccounts()
    {
        QStringList names;
        for (const auto &account : test::waitFor(PlatformPasskeyAuthenticator().accounts(QStringLiteral("localhost"))))
            names << account.name;
        return names;
    }

    // Files below folder changed since `since` that hold any of the secrets.
    static QStringList filesHolding(const QString &folder, const QList<QByteArray> &secrets, const QDateTime &since)
    {
        QStringList found;
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo info(files.next());
            if (info.lastModified() < since || info.size() > 16 * 1024 * 1024)
                continue;
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            for (const QByteArray &secret : secrets) {
                if (bytes.contains(secret))
                    found << info.filePath();
            }
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        m_backend.start();
        UserDefaults::standard().setValue(BackendURL::settingKey, m_backend.baseUrl());
        PasskeyApproval::setShared(m_approval);
    }

    void cleanupTestCase()
    {
        WebAuthnService::resetShared();
        PasskeyApproval::setShared(nullptr);
        CredentialStore::setShared(nullptr);
    }

    void init()
    {
        m_approval->clear();
        useStore(std::make_shared<KeychainCredentialStore>());
        test::waitFor(CredentialStore::shared()->remove(passkeyItem));
        test::waitFor(CredentialStore::shared()->remove(QStringLiteral("authToken")));
    }

    void registerThenSignInWithTheStoredKey()
    {
        const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
        const QString password = QStringLiteral("keyring-pass-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QWidget window;

        Console::Capture console;
        const CurrentUser created = test::waitFor(WebAuthnService::shared().registerUser(
            {QStringLiteral("grace@example.com"), password, QStringLiteral("grace@example.com")}, &window));
        const std::optional<QString> firstToken = test::waitFor(CredentialStore::shared()->read(QStringLiteral("authToken")));
        QVERIFY(firstToken);

        // As after a restart: a new store and a new service.
        useStore(std::make_shared<KeychainCredentialStore>());
        const CurrentUser signedIn = test::waitFor(WebAuthnService::shared().login(&window));
        QCOMPARE(signedIn, created);
        const std::optional<QString> token = test::waitFor(CredentialStore::shared()->read(QStringLiteral("authToken")));
        QVERIFY(token && token != firstToken);

        const std::optional<QString> item = test::waitFor(
            CredentialStore::shared()->read(PlatformPasskeyAuthenticator::storeKey(QStringLiteral("localhost"))));
        QVERIFY(item);
        const QString keyText = QString::fromStdString(parseJson(item->toUtf8()).at("credentials")[0].at("privateKey").get<std::string>());
        const QByteArray keyDer = *decodeBase64URL(keyText);
        const QList<QByteArray> secrets{keyText.toUtf8(), keyDer, keyDer.toBase64(), password.toUtf8(), token->toUtf8(), firstToken->toUtf8()};

        QSettings settings;
        settings.sync();
        QStringList leaks = filesHolding(QFileInfo(settings.fileName()).absolutePath(), secrets, start);
        leaks += filesHolding(QDir::homePath(), secrets, start);
        leaks += filesHolding(QDir::tempPath(), secrets, start);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QStringLiteral(", "))));
        const QString lines = console.lines().join(QLatin1Char('\n'));
        for (const QByteArray &secret : secrets)
            QVERIFY(!lines.toUtf8().contains(secret));

        test::waitFor(WebAuthnService::shared().logout());
    }

    // The keyring locked behind the application's back, from the start or
    // just before the passkeys are read (a registration's keyring unlocked
    // again before its write would come). The screen names the locked
    // keyring, never "no passkey"; nothing is written, and once unlocked the
    // account's passkey is there and signs in.
    void lockedKeyringAtSignInAndRegistration_data()
    {
        QTest::addColumn<QString>("ceremony");   // "sign in" or "register"
        QTest::addColumn<bool>("atPasskeys");    // locked when the passkeys item is read
        QTest::addColumn<QString>("status");
        const QString locked = QStringLiteral("The desktop keyring is locked, so \"%1\" could not be read. Unlock the keyring and try again.");
        const QString token = locked.arg(QStringLiteral("authToken"));
        const QString passkeys = locked.arg(passkeyItem);
        QTest::newRow("sign in, locked from the start") << "sign in" << false << "Login Error: " + token;
        QTest::newRow("registration, locked from the start") << "register" << false << "Registration Error: " + token;
        QTest::newRow("sign in, locked as the passkeys are read") << "sign in" << true << "Login Error: " + passkeys;
        QTest::newRow("registration, locked for the read, unlocked before the write") << "register" << true << "Registration Error: " + passkeys;
    }

    void lockedKeyringAtSignInAndRegistration()
    {
        QFETCH(QString, ceremony);
        QFETCH(bool, atPasskeys);
        QFETCH(QString, status);
        // New accounts each row: the backend keeps the earlier ones.
        static int row = 0;
        ++row;
        const QString adaEmail = QStringLiteral("ada.locked.%1@example.com").arg(row);
        const CurrentUser ada = test::waitFor(WebAuthnService::shared().registerUser({adaEmail, QStringLiteral("pw"), adaEmail}, &m_anchor));
        test::waitFor(WebAuthnService::shared().logout());
        m_backend.clearRequests();

        auto keyring = std::make_shared<GatedCredentialStore>(std::make_shared<KeychainCredentialStore>(), QStringLiteral("passkeys."));
        useStore(keyring);
        auto unlockAtEnd = qScopeGuard([keyring] {
            keyring->open();
            if (keyringIsLocked())
                unlockKeyring();
        });
        if (atPasskeys)
            keyring->setGate(GatedCredentialStore::Gate::everything);
        else
            lockKeyring();

        Console::Capture console;
        AuthenticationScreen screen;
        const bool signingIn = ceremony == QLatin1String("sign in");
        if (signingIn) {
            screen.click(QStringLiteral("passkeyButton"));
        } else {
            screen.toRegister();
            screen.fill(QStringLiteral("bob.locked.%1@example.com").arg(row), QStringLiteral("pw"), QStringLiteral("pw"));
            screen.click(QStringLiteral("createAccountButton"));
        }
        const QString progress = signingIn ? QStringLiteral("Authenticating...") : QStringLiteral("Creating account...");
        const auto ended = [&] { return !screen.status().isEmpty() && screen.status() != progress; };
        if (atPasskeys) {
            // The options came; the keyring locks as the passkeys are read,
            // and any write after it is held until the keyring is open again.
            QTRY_COMPARE(keyring->held(), 1);
            lockKeyring();
            keyring->setGate(GatedCredentialStore::Gate::writes);
            keyring->releaseAll();
            QTRY_VERIFY(ended() || keyring->held() > 0);
            unlockKeyring();
            keyring->open();
        }
        QTRY_VERIFY(ended());
        maybeSaveScreenshot(&screen.window, QStringLiteral("keyring-locked-%1-%2.png").arg(signingIn ? "sign-in" : "registration", atPasskeys ? "passkeys" : "start"));

        // Unlocked: the account's passkey is there as it was, and signs in.
        unlockAtEnd.dismiss();
        keyring->open();
        if (keyringIsLocked())
            unlockKeyring();
        useStore(std::make_shared<KeychainCredentialStore>());
        QCOMPARE(savedAccounts(), QStringList{adaEmail});

        QCOMPARE(screen.status(), status);
        QVERIFY2(console.lines().filter(QStringLiteral("No passkey")).isEmpty(), qPrintable(console.lines().join(QLatin1Char('\n'))));
        QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/users/webauthn/register/finish")).size(), 0);
        QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish")).size(), 0);
        QCOMPARE(test::waitFor(WebAuthnService::shared().login(&m_anchor)), ada);
        test::waitFor(WebAuthnService::shared().logout());
    }
};

DOVERAZ_TEST_MAIN(tst_PasskeysKeyring)
#include "tst_PasskeysKeyring.moc"
