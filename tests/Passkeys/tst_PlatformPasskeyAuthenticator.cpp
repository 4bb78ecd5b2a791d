// The software authenticator's output, read back with the test backend's own
// CBOR and OpenSSL code: canonical bytes, keys only in the credential store,
// counters that rise and are saved, one change of an item at a time, nothing
// stored for an operation given up.

#include "Platform/Foundation/Base64URL.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Passkeys/PasskeyCrypto.h"
#include "Platform/Passkeys/PasskeyError.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/AccountRoutesVerifier.h"

#include "GatedCredentialStore.h"

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Both request builders and the store key use this one name, so requests and direct looks at the
// store mean the same item.
const QString rp = QStringLiteral("localhost");

// The user handle decides whether a new passkey counts as a renewal: the same userID means the
// same account, whatever the name says.
PasskeyRegistrationRequest registration(const QByteArray &userID, const QString &name = QStringLiteral("ada@example.com"))
{
    // The challenge is fixed because registrationIsAttestedAndSaved() looks for it in the signed
    // client data.
    return {rp, QByteArray("register-challenge"), name, userID, QUrl(QStringLiteral("http://127.0.0.1"))};
}

PasskeyAssertionRequest assertion(const QByteArray &challenge)
{
    return {rp, challenge, QUrl(QStringLiteral("http://127.0.0.1"))};
}

// An operation run to its end in the background: what it threw, if anything.
struct Outcome
{
    // Kept apart from the error so that three states can be told: still running, finished well
    // (done with no error) and finished with an exception.
    bool done = false;
    std::exception_ptr error;
};

// Started detached, so nobody awaits it and an exception must be caught here to be seen. The
// request and token are copied into the coroutine frame, but the authenticator and the outcome are
// plain pointers that the caller must keep alive until done is set.
QCoro::Task<> created(PlatformPasskeyAuthenticator *authenticator, PasskeyRegistrationRequest request,
                      CancellationToken cancellation, Outcome *outcome)
{
    try {
        co_await authenticator->createCredential(request, cancellation);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last, after any error is stored, so a test that sees done can read the error at once.
    outcome->done = true;
}

// The sign-in counterpart of created(), with the same lifetime rules. The returned assertion is
// dropped, since these tests look at the error and at the store.
QCoro::Task<> asserted(PlatformPasskeyAuthenticator *authenticator, PasskeyAssertionRequest request, QByteArray credentialID,
                       CancellationToken cancellation, Outcome *outcome)
{
    try {
        co_await authenticator->assertCredential(request, credentialID, cancellation);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// An exception_ptr can be examined only by throwing it again. No error, or an error of another
// type, gives false, so a test cannot mistake an ordinary failure for a cancellation.
bool wasCancelled(const Outcome &outcome)
{
    try {
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

class tst_PlatformPasskeyAuthenticator : public QObject
{
    Q_OBJECT

    std::shared_ptr<InMemoryCredentialStore> m_store;
    // Optional so that init() can build a new authenticator in place around each test's new store.
    std::optional<PlatformPasskeyAuthenticator> m_authenticator;

    // Reads the item straight from the store, past the authenticator, so the tests see what was
    // really saved. With no item it returns an empty Json, which has no "credentials" to look up.
    Json savedItem()
    {
        const std::optional<QString> text = test::waitFor(m_store->read(PlatformPasskeyAuthenticator::storeKey(rp)));
        return text ? parseJson(text->toUtf8()) : Json();
    }

private slots:
    // Each test and each data row starts with no passkeys, so positions such as credentials[0] and
    // exact sizes are predictable.
    void init()
    {
        m_store = std::make_shared<InMemoryCredentialStore>();
        m_authenticator.emplace(m_store);
    }

    // The expected bytes are written out by hand instead of coming from an encoder, so a change of
    // order or length shows. x and y have different fill bytes, so swapping them would show as
    // well.
    void coseKeyInCanonicalOrder()
    {
        const QByteArray x(32, '\x11');
        const QByteArray y(32, '\x22');
        const QByteArray expected = QByteArray::fromHex("a5" "0102" "0326" "2001" "215820") + x + QByteArray::fromHex("225820") + y;
        QCOMPARE(passkeys::coseES256Key(x, y).toHex(), expected.toHex());
    }

    // Each CBOR text header carries its length: 63 for "fmt", 64 for "none", 67 for "attStmt", 68
    // for "authData". The keys go from shortest to longest. In 5828 the length byte 0x28 is 40,
    // the size of authData, so changing one means changing the other.
    void noneAttestationInCanonicalOrder()
    {
        const QByteArray authData(40, '\x05');
        const QByteArray expected = QByteArray::fromHex("a3" "63") + "fmt" + QByteArray::fromHex("64") + "none"
            + QByteArray::fromHex("67") + "attStmt" + QByteArray::fromHex("a0") + QByteArray::fromHex("68") + "authData"
            + QByteArray::fromHex("5828") + authData;
        QCOMPARE(passkeys::noneAttestationObject(authData).toHex(), expected.toHex());
    }

    void registrationIsAttestedAndSaved()
    {
        const PasskeyRegistrationCredential credential = test::waitFor(m_authenticator->createCredential(registration("user-1")));
        QCOMPARE(credential.credentialID.size(), 32);
        QVERIFY(credential.rawAttestationObject);

        // Parsed with the backend's reader, so a mistake in the authenticator's encoder is not
        // hidden by a matching one in its own decoder.
        const webauthn::AuthenticatorData data = webauthn::readAttestationObject(*credential.rawAttestationObject);
        QCOMPARE(data.rpIdHash, webauthn::sha256("localhost"));
        // In WebAuthn's flags, 0x41 is 0x01 for user present plus 0x40 for attested credential
        // data. The second belongs to registrations, so the sign-ins below expect 0x01 alone.
        QCOMPARE(data.flags, quint8(0x41));
        // The count starts at zero, and the first sign-in reports 1.
        QCOMPARE(data.signCount, 0u);
        QCOMPARE(data.credentialID, credential.credentialID);

        const Json clientData = parseJson(credential.rawClientDataJSON);
        QCOMPARE(clientData.at("type"), Json("webauthn.create"));
        QCOMPARE(clientData.at("origin"), Json("https://localhost"));
        // Client data carries the challenge as base64url text, so it is decoded before it is
        // compared with the bytes sent.
        QCOMPARE(decodeBase64URL(QString::fromStdString(clientData.at("challenge").get<std::string>())),
                 std::optional<QByteArray>("register-challenge"));

        // The key is kept as PKCS#8 in the store item, and only there.
        const Json saved = savedItem().at("credentials");
        QCOMPARE(saved.size(), 1u);
        QCOMPARE(saved[0].at("name"), Json("ada@example.com"));
        const QByteArray der = *decodeBase64URL(QString::fromStdString(saved[0].at("privateKey").get<std::string>()));
        QVERIFY(der.startsWith(QByteArray::fromHex("30")));   // a DER sequence: PrivateKeyInfo
        // The attestation goes to the relying party, so the private key's bytes must not occur
        // anywhere in it.
        QVERIFY(!credential.rawAttestationObject->contains(der));
    }

    void assertionsVerifyAndCountersRise()
    {
        const auto created = test::waitFor(m_authenticator->createCredential(registration("user-1")));
        // Keeps the public key from the registration, the one a relying party would hold, to check
        // all the later signatures.
        const webauthn::AuthenticatorData attested = webauthn::readAttestationObject(*created.rawAttestationObject);

        for (quint32 expectedCount = 1; expectedCount <= 3; ++expectedCount) {
            // Built before the next line, whose local variable named assertion hides the function
            // from there on.
            const PasskeyAssertionRequest request = assertion(QByteArray("sign-in-") + QByteArray::number(expectedCount));
            const PasskeyAssertionCredential assertion = test::waitFor(m_authenticator->assertCredential(request, created.credentialID));
            const webauthn::AuthenticatorData data = webauthn::readAssertionData(assertion.rawAuthenticatorData);
            QCOMPARE(data.signCount, expectedCount);
            QCOMPARE(data.flags, quint8(0x01));
            // The signature covers the authenticator data followed by the SHA-256 of the client
            // data. Joining them in another order, or leaving out the hash, would not verify.
            QVERIFY(webauthn::verifyES256(attested.publicKey, assertion.rawAuthenticatorData + webauthn::sha256(assertion.rawClientDataJSON),
                                          assertion.signature));
            // The user handle given at registration comes back with each sign-in, which lets an
            // account be found without a typed name.
            QCOMPARE(assertion.userID, std::optional<QByteArray>("user-1"));
            QCOMPARE(parseJson(assertion.rawClientDataJSON).at("type"), Json("webauthn.get"));
            // Saved before the assertion was handed out.
            QCOMPARE(savedItem().at("credentials")[0].at("signCount"), Json(expectedCount));
        }
    }

    // A new passkey for a user handle that has one replaces it only once the
    // relying party has taken it; taken back, it leaves the earlier one.
    void replacementWaitsForTheRelyingParty_data()
    {
        // A verb and a label such as "confirm renewed", where the label is a key of the ids table
        // in the test. Empty means that nothing is done afterwards.
        QTest::addColumn<QString>("outcome");       // what is done with which passkey afterwards
        QTest::addColumn<QStringList>("expected");  // the saved passkeys, in order
        // The new passkey was appended after alan's and keeps that place; it does not move into
        // the slot of the one it replaces.
        QTest::newRow("taken: it replaces the earlier one") << "confirm renewed" << QStringList{"alan", "renewed"};
        QTest::newRow("refused: the earlier one is still there") << "remove renewed" << QStringList{"ada", "alan"};
        QTest::newRow("no answer yet: both are kept") << "" << QStringList{"ada", "alan", "renewed"};
        // Confirming clears passkeys of the same user that came before the confirmed one, not
        // those made later, whose own answer may still be on its way.
        QTest::newRow("the earlier one confirmed: the later one stays") << "confirm ada" << QStringList{"ada", "alan", "renewed"};
        QTest::newRow("an unknown one confirmed: nothing changes") << "confirm unknown" << QStringList{"ada", "alan", "renewed"};
    }

    void replacementWaitsForTheRelyingParty()
    {
        QFETCH(QString, outcome);
        QFETCH(QStringList, expected);
        // Labels for the credential IDs. "ada" and "renewed" have the same user handle and the
        // same account name, so the ID is all that tells them apart.
        QHash<QString, QByteArray> ids;
        ids["ada"] = test::waitFor(m_authenticator->createCredential(registration("user-1", QStringLiteral("ada@example.com")))).credentialID;
        ids["alan"] = test::waitFor(m_authenticator->createCredential(registration("user-2", QStringLiteral("alan@example.com")))).credentialID;
        ids["renewed"] = test::waitFor(m_authenticator->createCredential(registration("user-1", QStringLiteral("ada@example.com")))).credentialID;
        ids["unknown"] = QByteArray("no such passkey");

        // "confirm renewed" splits into the verb "confirm" and the label "renewed". An empty
        // outcome gives an empty verb, so neither branch below runs.
        const QString verb = outcome.section(QLatin1Char(' '), 0, 0);
        const QByteArray id = ids.value(outcome.section(QLatin1Char(' '), 1));
        if (verb == QLatin1String("confirm"))
            test::waitFor(m_authenticator->confirmCredential(rp, id));
        else if (verb == QLatin1String("remove"))
            test::waitFor(m_authenticator->removeCredential(rp, id));

        QStringList saved;
        for (const auto &account : test::waitFor(m_authenticator->accounts(rp)))
            saved << ids.key(account.credentialID);
        QCOMPARE(saved, expected);
        // Passkeys are kept per relying party, so another one's list stays empty through all of
        // this.
        QVERIFY(test::waitFor(m_authenticator->accounts(QStringLiteral("example.com"))).isEmpty());
    }

    // Only the named passkey goes; the item goes with the last one.
    void removedCredential()
    {
        const auto ada = test::waitFor(m_authenticator->createCredential(registration("user-1", QStringLiteral("ada@example.com"))));
        const auto alan = test::waitFor(m_authenticator->createCredential(registration("user-2", QStringLiteral("alan@example.com"))));
        // Removing an ID that is not there is no error and leaves both passkeys in place.
        test::waitFor(m_authenticator->removeCredential(rp, QByteArray("no such passkey")));
        QCOMPARE(test::waitFor(m_authenticator->accounts(rp)).size(), 2);
        test::waitFor(m_authenticator->removeCredential(rp, alan.credentialID));
        const auto accounts = test::waitFor(m_authenticator->accounts(rp));
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.at(0).credentialID, ada.credentialID);
        test::waitFor(m_authenticator->removeCredential(rp, ada.credentialID));
        // The item itself must be gone, not left behind with an empty list.
        QCOMPARE(test::waitFor(m_store->read(PlatformPasskeyAuthenticator::storeKey(rp))), std::nullopt);
    }

    // A registration and a sign-in at once, each through its own
    // authenticator: the new passkey and the risen counter both stay.
    void overlappingChangesKeepBoth()
    {
        const auto first = test::waitFor(m_authenticator->createCredential(registration("user-1")));
        auto keyring = std::make_shared<GatedCredentialStore>(m_store, QStringLiteral("passkeys."));
        // Reads pass and writes wait. That is the dangerous overlap: without a lock around the
        // whole change, both operations could read the old item, and the later write would undo
        // the earlier one.
        keyring->setGate(GatedCredentialStore::Gate::writes);
        PlatformPasskeyAuthenticator registering(keyring);
        PlatformPasskeyAuthenticator signingIn(keyring);
        // Filled in by the detached coroutines through pointers, so both must stay in scope until
        // both operations are done.
        Outcome registration2, signIn;
        startDetached(created(&registering, registration("user-2", QStringLiteral("alan@example.com")), CancellationToken(), &registration2));
        startDetached(asserted(&signingIn, assertion(QByteArray("c")), first.credentialID, CancellationToken(), &signIn));
        // The number of rounds is not fixed, because the second write may reach the gate only
        // after the first has gone through. releaseAll() leaves the gate shut, so a later write
        // waits again and is let go in the next round.
        while (!registration2.done || !signIn.done) {
            QTRY_VERIFY(keyring->held() > 0 || (registration2.done && signIn.done));
            keyring->releaseAll();
        }
        QVERIFY(!registration2.error && !signIn.error);
        const Json saved = savedItem().at("credentials");
        // A lost update would show here: one passkey instead of two if the registration was
        // overwritten, or a count of 0 below if the sign-in was.
        QCOMPARE(saved.size(), 2u);
        QCOMPARE(saved[0].at("signCount"), Json(1));
        QCOMPARE(saved[1].at("name"), Json("alan@example.com"));
    }

    void abandonedOperationStoresNothing_data()
    {
        QTest::addColumn<QString>("operation");   // "register" or "sign in"
        QTest::addColumn<bool>("earlierPasskey"); // the item already holds one
        // Holds a Gate value as an int, which the test casts back. With everything, the operation
        // stops at its read; with writes, the read passes and it stops at the save.
        QTest::addColumn<int>("gate");            // where the keyring holds the operation
        const int reading = int(GatedCredentialStore::Gate::everything);
        const int saving = int(GatedCredentialStore::Gate::writes);
        QTest::newRow("register: given up while the keyring reads") << "register" << true << reading;
        QTest::newRow("register: given up while the keyring saves") << "register" << true << saving;
        // With no earlier passkey there is no item at all, so giving up must leave none, not an
        // empty one.
        QTest::newRow("register: given up while the first passkey is saved") << "register" << false << saving;
        QTest::newRow("sign in: given up while the keyring reads") << "sign in" << true << reading;
        QTest::newRow("sign in: given up while the keyring saves") << "sign in" << true << saving;
    }

    void abandonedOperationStoresNothing()
    {
        QFETCH(QString, operation);
        QFETCH(bool, earlierPasskey);
        QFETCH(int, gate);
        QByteArray earlierID;
        if (earlierPasskey)
            earlierID = test::waitFor(m_authenticator->createCredential(registration("user-1"))).credentialID;
        // The raw text, or nullopt with no item, so the comparison at the end covers the whole
        // item and not just the number of passkeys.
        const std::optional<QString> before = test::waitFor(m_store->read(PlatformPasskeyAuthenticator::storeKey(rp)));

        auto keyring = std::make_shared<GatedCredentialStore>(m_store, QStringLiteral("passkeys."));
        keyring->setGate(GatedCredentialStore::Gate(gate));
        PlatformPasskeyAuthenticator authenticator(keyring);
        // The coroutine gets its own copy of the token, yet cancelling this one must reach the
        // operation.
        const CancellationToken cancellation;
        Outcome outcome;
        if (operation == QLatin1String("register"))
            startDetached(created(&authenticator, registration("user-2", QStringLiteral("alan@example.com")), cancellation, &outcome));
        else
            startDetached(asserted(&authenticator, assertion(QByteArray("c")), earlierID, cancellation, &outcome));
        // Waits until the operation is really held, so the cancellation lands at the step the row
        // names and not before it.
        QTRY_COMPARE(keyring->held(), 1);
        cancellation.cancel();
        // The gate knows nothing of cancellation: a held write still goes on to the inner store
        // once released. A registration given up during its save therefore has to be taken back
        // out again.
        keyring->open();
        QTRY_VERIFY(outcome.done);
        QVERIFY(wasCancelled(outcome));
        // A registration must leave the item exactly as it was. A sign-in given up at the read
        // must leave the count at 0; one given up at the save is checked for the cancellation
        // alone, since its risen count may already be stored.
        if (operation == QLatin1String("register"))
            QCOMPARE(test::waitFor(m_store->read(PlatformPasskeyAuthenticator::storeKey(rp))), before);
        else if (gate == int(GatedCredentialStore::Gate::everything))
            QCOMPARE(savedItem().at("credentials")[0].at("signCount"), Json(0));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("item");   // the store item's text; empty: a good passkey, another id asked for
        QTest::addColumn<int>("code");
        QTest::newRow("unknown credential") << QString() << int(PasskeyError::notHandled);
        QTest::newRow("item is not JSON") << "{credentials" << int(PasskeyError::failed);
        // The passkey has an id but none of the other fields, so the JSON parses and the failure
        // comes from its shape.
        QTest::newRow("item of another shape") << R"({"credentials":[{"id":"AA"}]})" << int(PasskeyError::failed);
        // "AA" is base64url for one zero byte, the very ID the test asks for. The passkey is
        // found, and the failure comes from its key, three zero bytes that are no DER structure.
        QTest::newRow("key that is no key") << R"({"credentials":[{"id":"AA","userID":"AA","name":"n","privateKey":"AAAA","signCount":0}]})"
                                            << int(PasskeyError::failed);
    }

    void failures()
    {
        QFETCH(QString, item);
        QFETCH(int, code);
        // The empty row makes a real passkey, whose 32-byte ID cannot equal the one-byte ID asked
        // for below. The other rows put their text into the store directly, past the
        // authenticator.
        if (item.isEmpty())
            test::waitFor(m_authenticator->createCredential(registration("user-1")));
        else
            test::waitFor(m_store->write(PlatformPasskeyAuthenticator::storeKey(rp), item));
        const PasskeyAssertionRequest request = assertion(QByteArray("c"));
        try {
            test::waitFor(m_authenticator->assertCredential(request, QByteArray::fromHex("00")));
            // Reached only if nothing was thrown. An exception of another type is not caught here,
            // so it does not pass for the expected error.
            QFAIL("no error");
        } catch (const PasskeyError &error) {
            QCOMPARE(error.code(), code);
        }
    }

    void signingWithABadKeyFails()
    {
        try {
            // 3000 is a DER sequence with nothing in it: it starts as a key does but holds none,
            // so the failure comes from reading the key and must surface as a PasskeyError.
            passkeys::signES256(QByteArray::fromHex("3000"), "data");
            QFAIL("no error");
        } catch (const PasskeyError &error) {
            QCOMPARE(error.code(), int(PasskeyError::failed));
        }
    }
};

DOVERAZ_TEST_MAIN(tst_PlatformPasskeyAuthenticator)
#include "tst_PlatformPasskeyAuthenticator.moc"
