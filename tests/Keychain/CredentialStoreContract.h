#pragma once

// What every CredentialStore must do, checked the same way against the
// in-memory store and the real desktop keyring.

#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/CredentialStoreError.h"
#include "support/WaitFor.h"

#include <QtTest/QtTest>

namespace doveraz::test {

inline void addCredentialValueRows()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("token") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.c2Vzc2lvbg.sig");
    QTest::newRow("unicode and spaces") << QStringLiteral("p\u00e4ss w\u00f6rd \u2705");
    QTest::newRow("newline") << QStringLiteral("line one\nline two");
    QTest::newRow("long") << QString(4096, QLatin1Char('k'));
}

// Writes value under a fresh key, reads it back, overwrites, removes.
inline void checkRoundTrip(CredentialStore &store, const QString &key, const QString &value)
{
    QCOMPARE(test::waitFor(store.read(key)), std::nullopt);
    test::waitFor(store.write(key, value));
    QCOMPARE(test::waitFor(store.read(key)), std::optional<QString>(value));
    test::waitFor(store.write(key, value + QStringLiteral("-2")));
    QCOMPARE(test::waitFor(store.read(key)), std::optional<QString>(value + QStringLiteral("-2")));
    test::waitFor(store.remove(key));
    QCOMPARE(test::waitFor(store.read(key)), std::nullopt);
    // Removing what is not there is no error.
    test::waitFor(store.remove(key));
}

inline void checkKeysAreIndependent(CredentialStore &store)
{
    test::waitFor(store.write(QStringLiteral("authToken"), QStringLiteral("session")));
    test::waitFor(store.write(QStringLiteral("embeddingsAPIKey"), QStringLiteral("sk-test")));
    test::waitFor(store.remove(QStringLiteral("authToken")));
    QCOMPARE(test::waitFor(store.read(QStringLiteral("authToken"))), std::nullopt);
    QCOMPARE(test::waitFor(store.read(QStringLiteral("embeddingsAPIKey"))), std::optional<QString>(QStringLiteral("sk-test")));
    test::waitFor(store.remove(QStringLiteral("embeddingsAPIKey")));
}

inline void addOperationRows()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("read") << "read";
    QTest::newRow("write") << "write";
    QTest::newRow("remove") << "remove";
}

// Runs one operation of the rows above on key (a write stores value).
inline void runOperation(CredentialStore &store, const QString &operation, const QString &key, const QString &value)
{
    if (operation == QLatin1String("read"))
        test::waitFor(store.read(key));
    else if (operation == QLatin1String("write"))
        test::waitFor(store.write(key, value));
    else
        test::waitFor(store.remove(key));
}

// The operation fails with the no-Secret-Service error (no crash, no hang) and
// leaves no settings file behind in its place.
inline void checkFailsWithoutSecretService(CredentialStore &store, const QString &operation)
{
    try {
        runOperation(store, operation, QStringLiteral("authToken"), QStringLiteral("secret"));
        QFAIL("no error although no Secret Service answers");
    } catch (const CredentialStoreError &error) {
        QCOMPARE(error.code(), int(CredentialStoreError::noSecretService));
        QCOMPARE(describe(error), QStringLiteral("No Secret Service is running (org.freedesktop.secrets); "
                                                 "Doveraz keeps its secrets only in the desktop keyring."));
    }
    QVERIFY(!QFile::exists(QDir::homePath() + QStringLiteral("/.config/Doveraz/Doveraz.conf")));
}

} // namespace doveraz::test
