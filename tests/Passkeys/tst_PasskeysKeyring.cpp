// Passkeys in the real desktop keyring (label keyring: a gnome-keyring Secret
// Service on a private bus): registered, then found again by a new store and
// a new service, with no key, password or token left anywhere else.

#include "Doveraz/Account/WebAuthnService.h"
#include "Doveraz/App/BackendURL.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Base64URL.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/KeychainCredentialStore.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QDateTime>
#include <QDirIterator>
#include <QSettings>
#include <QWidget>

using namespace doveraz;
using namespace doveraz::test;

class tst_PasskeysKeyring : public QObject
{
    Q_OBJECT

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
    void registerThenSignInWithTheStoredKey()
    {
        const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
        TestBackend backend;
        backend.start();
        UserDefaults::standard().setValue(BackendURL::settingKey, backend.baseUrl());
        auto approval = std::make_shared<ScriptedPasskeyApproval>();
        PasskeyApproval::setShared(approval);
        const QString password = QStringLiteral("keyring-pass-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QWidget window;

        Console::Capture console;
        CredentialStore::setShared(std::make_shared<KeychainCredentialStore>());
        WebAuthnService::resetShared();
        const CurrentUser created = test::waitFor(WebAuthnService::shared().registerUser(
            {QStringLiteral("grace@example.com"), password, QStringLiteral("grace@example.com")}, &window));
        const std::optional<QString> firstToken = test::waitFor(CredentialStore::shared()->read(QStringLiteral("authToken")));
        QVERIFY(firstToken);

        // As after a restart: a new store and a new service.
        CredentialStore::setShared(std::make_shared<KeychainCredentialStore>());
        WebAuthnService::resetShared();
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

        test::waitFor(CredentialStore::shared()->remove(PlatformPasskeyAuthenticator::storeKey(QStringLiteral("localhost"))));
        test::waitFor(WebAuthnService::shared().logout());
        WebAuthnService::resetShared();
        PasskeyApproval::setShared(nullptr);
        CredentialStore::setShared(nullptr);
    }
};

DOVERAZ_TEST_MAIN(tst_PasskeysKeyring)
#include "tst_PasskeysKeyring.moc"
