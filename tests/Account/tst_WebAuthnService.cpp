// The passkey ceremonies against the test backend's relying party, with the
// real software authenticator (keys in the in-memory credential store, or a
// gated one that holds them as a slow keyring would) and a scripted approval
// in place of the dialog.

#include "Doveraz/Account/WebAuthnError.h"
#include "Doveraz/Account/WebAuthnService.h"
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/WebService.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Foundation/Base64URL.h"
#include "Platform/Passkeys/PasskeyAuthorizationController.h"
#include "Platform/Passkeys/PasskeyCrypto.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"
#include "App/BackendFixture.h"
#include "support/TestMain.h"

#include "Passkeys/GatedCredentialStore.h"
#include "TokenRefusingStore.h"
#include "support/routes/AccountRoutes.h"

#include <QTimer>
#include <QWidget>

using namespace doveraz;
using namespace doveraz::test;
using Step = ScriptedPasskeyApproval::Step;
using Reply = ScriptedPasskeyApproval::Reply;
using Part = ScriptedPasskeyApproval::ResultPart;

namespace {

// Stored ahead of ceremonies that are expected to fail. Finding the same value afterwards shows
// that the failed ceremony neither replaced nor removed the session token that was there before
// it.
const QString earlierToken = QStringLiteral("earlier-token");
// The credential store item that holds the passkeys for localhost. Tests read it, put an older
// copy back and remove it directly, beneath the authenticator, so the key has to come from the
// authenticator's own storeKey.
const QString passkeyItem = PlatformPasskeyAuthenticator::storeKey(QStringLiteral("localhost"));

// "WebAuthnError.1 > NetworkError.0(500)": the error and what it carries.
QString summary(const std::exception_ptr &error)
{
    // A null pointer is how failureOf reports success. It has to be caught here, because
    // rethrowing a null exception_ptr is undefined behaviour.
    if (!error)
        return QStringLiteral("success");
    // Handlers are tried in order, so the two types with extra detail to print stand before the
    // general Error, which gives just a domain and a code.
    try {
        std::rethrow_exception(error);
    } catch (const WebAuthnError &e) {
        const QString own = QStringLiteral("WebAuthnError.%1").arg(e.code());
        // Recurses into the wrapped error, so a chain of any depth prints from the outside in:
        // code 0 around a cancelled request gives "WebAuthnError.0 > PasskeyError.1001".
        return e.underlying() ? own + QStringLiteral(" > ") + summary(e.underlying()) : own;
    } catch (const NetworkError &e) {
        const QString own = QStringLiteral("NetworkError.%1").arg(e.code());
        // The HTTP status is added for invalidResponse alone. That is why the tables expect
        // "NetworkError.0(401)" for a refused request but a plain "NetworkError.1" for a reply
        // that does not decode.
        return e.kind() == NetworkError::Kind::invalidResponse ? own + QStringLiteral("(%1)").arg(e.statusCode()) : own;
    } catch (const Error &e) {
        // section(…, 1) keeps what follows the first dot of the domain, so the prefix is dropped
        // and the expected texts start with the bare type name, as in "PasskeyError.1004".
        return e.domain().section(QLatin1Char('.'), 1) + QStringLiteral(".%1").arg(e.code());
    } catch (...) {
        return QStringLiteral("other");
    }
}

// The relying party's reason for refusing ("wrong origin"), from the body of its reply.
QString refusalReason(const std::exception_ptr &error)
{
    // Gives an empty string for success, for other error types and for a reply without a usable
    // reason. Rows that expect success rely on this and compare against an empty reason.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const NetworkError &e) {
        if (e.kind() == NetworkError::Kind::invalidResponse && e.body()) {
            try {
                // at() throws if "reason" is missing and get() throws if it is not a string. Both,
                // like a body that is not JSON, end in the inner catch and count as no reason
                // given.
                return QString::fromStdString(parseJson(e.body()->toUtf8()).at("reason").get<std::string>());
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return {};
}

// Turns an expected exception into a value that summary and refusalReason can inspect, with null
// meaning that run returned normally. Whatever run returns is dropped, so a test that needs the
// user calls the ceremony directly.
template<typename Run>
std::exception_ptr failureOf(Run run)
{
    try {
        run();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Where a detached ceremony leaves its outcome. The tests keep it on their own stack and hand the
// coroutine a pointer, so they have to see done before the object goes out of scope.
struct PendingCeremony
{
    std::optional<CurrentUser> user;
    std::exception_ptr error;
    bool done = false;
};

// Runs a sign-in that the test does not await, so it can act while the ceremony is still open.
// Nobody is there to receive an exception, so it is stored in result instead. The pointers are
// borrowed and must outlive the coroutine.
QCoro::Task<> runLogin(WebAuthnService *service, QWidget *anchor, PendingCeremony *result)
{
    try {
        result->user = co_await service->login(anchor);
    } catch (...) {
        result->error = std::current_exception();
    }
    // Set last and on both paths. A test that polls done can then read user or error knowing that
    // the outcome is complete.
    result->done = true;
}

// The registration counterpart of runLogin. The user data is taken by value because callers pass a
// temporary: the coroutine keeps its own copy, while a reference would dangle after the first
// suspension.
QCoro::Task<> runRegistration(WebAuthnService *service, UserRegistrationData user, QWidget *anchor, PendingCeremony *result)
{
    try {
        result->user = co_await service->registerUser(user, anchor);
    } catch (...) {
        result->error = std::current_exception();
    }
    result->done = true;
}

// Changes a client-data JSON text as a faulty or hostile client would.
QByteArray changedClientData(const QByteArray &clientDataJSON, const std::function<void(Json &)> &change)
{
    // The text is parsed and written out again, so its bytes can differ even where change alters
    // nothing. A signature over the hash of this text therefore has to be made after this call,
    // not before.
    Json clientData = parseJson(clientDataJSON);
    change(clientData);
    return writeJson(clientData);
}

// All accounts share one password. registerThenSignInAgain searches the console lines for the
// beginning of it, so a change here has to be carried over to that check, or the check proves
// nothing.
UserRegistrationData account(const QString &email)
{
    return {email, QStringLiteral("correct horse battery"), email};
}

} // namespace

// Drives the shared WebAuthnService through whole ceremonies: begin request, approval, credential
// from the authenticator, finish request, token stored. Tests interfere at one of these points,
// through a prepared backend reply, a backend switch, an approval step or a wrapped credential
// store. They then check the error chain, the requests that were sent, the stored token and the
// saved passkeys. State is process-wide, so init puts it back before each test.
class tst_WebAuthnService : public QObject
{
    Q_OBJECT

    BackendFixture m_fixture;
    // Bound to a member of m_fixture, so m_fixture has to stay declared before it.
    TestBackend &m_backend = m_fixture.backend;
    // Also installed as the process-wide approval in initTestCase. Keeping a pointer here lets
    // tests queue answers and read back what the service asked.
    std::shared_ptr<ScriptedPasskeyApproval> m_approval = std::make_shared<ScriptedPasskeyApproval>();
    QWidget m_window;

    // Blocks until the ceremony ends; a failure comes out as an exception, which failureOf
    // catches. shared() is looked up at each call and not kept, because some tests close the
    // service with resetShared.
    CurrentUser registerAccount(const QString &email)
    {
        return test::waitFor(WebAuthnService::shared().registerUser(account(email), &m_window));
    }

    CurrentUser login() { return test::waitFor(WebAuthnService::shared().login(&m_window)); }

    // Counts what the backend has recorded since the last clearRequests. A test that registers an
    // account first has to clear the record if that registration's requests would spoil its count.
    int requestCount(const QString &method, const QString &path) { return m_backend.requests(method, path).size(); }

    // Reads the fixture's own store, also while a wrapper is installed as the shared one. The
    // result is nullopt when the item does not exist, which is different from an item with an
    // empty list.
    std::optional<QString> passkeys() { return test::waitFor(m_fixture.credentials->read(passkeyItem)); }

    // The private key of the first saved passkey, to sign a changed assertion anew.
    QByteArray savedPrivateKey()
    {
        // Needs at least one saved passkey: the optional is dereferenced without a check, and
        // entry 0 is the one used. Call it after registerAccount.
        const Json saved = parseJson(passkeys()->toUtf8());
        return *decodeBase64URL(QString::fromStdString(saved.at("credentials")[0].at("privateKey").get<std::string>()));
    }

    // Asks a new authenticator over the fixture's store, so the answer comes from what was really
    // saved. Names keep the order in which they are listed, and tests compare the whole list,
    // order included.
    QStringList savedAccounts()
    {
        QStringList names;
        for (const auto &account : test::waitFor(PlatformPasskeyAuthenticator(m_fixture.credentials).accounts(QStringLiteral("localhost"))))
            names << account.name;
        return names;
    }

private slots:
    void initTestCase()
    {
        // The backend is started once for the whole class; init then resets its state between
        // tests. A test that stops it has to start it again on the same port.
        m_fixture.start();
        PasskeyApproval::setShared(m_approval);
        m_window.setWindowTitle(QStringLiteral("anchor"));
    }

    // Undoes the setShared of initTestCase, so the process-wide approval no longer refers to this
    // class's script.
    void cleanupTestCase() { PasskeyApproval::setShared(nullptr); }

    void init()
    {
        m_fixture.reset();
        m_approval->clear();
        // Passkeys from an earlier test would be offered at the next sign-in and would change both
        // the account picked and the account lists that tests compare.
        test::waitFor(m_fixture.credentials->remove(passkeyItem));
        // Tests that install another store put this one back themselves, but a failing QCOMPARE or
        // QVERIFY returns before they get there. Repeating it here keeps one failure from
        // spreading to later tests.
        CredentialStore::setShared(m_fixture.credentials);
        // Several tests shorten these limits to a few hundred milliseconds and do not restore
        // them. Without this, a later ceremony or logout could time out for no reason of its own.
        WebAuthnService::shared().setPasskeyTimeout(PasskeyAuthorizationController::defaultTimeout);
        WebAuthnService::shared().setLogoutTimeLimit(std::chrono::seconds(5));
    }

    void registerThenSignInAgain()
    {
        // Capturing starts before the first ceremony, so the checks at the end cover registration,
        // logout and sign-in alike.
        Console::Capture console;
        const CurrentUser created = registerAccount(QStringLiteral("grace@example.com"));
        QCOMPARE(created.username, QStringLiteral("grace@example.com"));
        const std::optional<QString> firstToken = m_fixture.storedToken();
        QVERIFY(firstToken);
        QCOMPARE(test::waitFor(WebAuthnService::shared().fetchCurrentUser()), created);

        const auto asked = m_approval->requests();
        // One question for the whole registration. fetchCurrentUser has run by now as well, so
        // this also shows that using the stored token does not ask the user again.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).kind, PasskeyApprovalRequest::Kind::registration);
        QCOMPARE(asked.at(0).relyingParty, QStringLiteral("localhost"));
        QCOMPARE(asked.at(0).accounts, QStringList{QStringLiteral("grace@example.com")});
        QCOMPARE(asked.at(0).anchor.data(), &m_window);
        QCOMPARE(WebAuthnService::shared().anchor(), &m_window);

        test::waitFor(WebAuthnService::shared().logout());
        QVERIFY(!m_fixture.storedToken());

        const CurrentUser signedIn = login();
        QCOMPARE(signedIn, created);
        const std::optional<QString> secondToken = m_fixture.storedToken();
        // Logout emptied the store, so a token found here comes from the sign-in. It has to differ
        // from the first one, which shows that the sign-in opened a session of its own.
        QVERIFY(secondToken && secondToken != firstToken);
        QCOMPARE(test::waitFor(WebAuthnService::shared().fetchCurrentUser()), created);

        // What went over the wire: unpadded base64url, the user handle of the account.
        const auto finish = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish"));
        QVERIFY(finish);
        const Json body = parseJson(finish->body);
        for (const char *field : {"clientDataJSON", "authenticatorData", "signature", "userHandle"})
            QVERIFY2(!QString::fromStdString(body.at("response").at(field).get<std::string>()).contains(QLatin1Char('=')), field);
        QCOMPARE(body.at("id"), body.at("rawId"));

        // The console never sees the password, a token or a key.
        const QString lines = console.lines().join(QLatin1Char('\n'));
        QVERIFY(!lines.contains(QStringLiteral("correct horse")));
        QVERIFY(!lines.contains(*firstToken) && !lines.contains(*secondToken));
        QVERIFY(!lines.contains(QStringLiteral("privateKey")));
    }

    // The setting is trimmed for every request; the relying party is checked
    // against the address the requests went to.
    void backendSettingWithBlanks()
    {
        BackendFixture::useBackend(QStringLiteral("  ") + m_backend.baseUrl() + QStringLiteral(" \n"));
        const CurrentUser created = registerAccount(QStringLiteral("grace@example.com"));
        QCOMPARE(login(), created);
    }

    void signInWithoutRpIdUsesLocalhost()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        // Set after the registration, so just the sign-in options come without an rpId. The
        // passkey is already saved under localhost, and the sign-in finds it there.
        PasskeySwitches switches;
        switches.omitRpId = true;
        setPasskeySwitches(switches);
        // Drops the registration's recorded question, so that requests().at(0) below is the one
        // the sign-in asked.
        m_approval->clear();
        login();
        QCOMPARE(m_approval->requests().at(0).relyingParty, QStringLiteral("localhost"));
    }

    // Without a user handle the relying party cannot tell whose passkey
    // signed, unless its options named the credentials it takes.
    void assertionWithoutUserHandle_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("reason");   // empty: accepted
        // A string literal streamed into a test row becomes a QString, which matches the QString
        // columns. Other column types need a value of exactly the declared type.
        QTest::newRow("options name no credential: refused") << false << "no user handle, and the options named no credential";
        QTest::newRow("options name the credentials: accepted") << true << "";
    }

    void assertionWithoutUserHandle()
    {
        QFETCH(bool, listed);
        QFETCH(QString, reason);
        registerAccount(QStringLiteral("grace@example.com"));
        PasskeySwitches switches;
        switches.listCredentials = listed;
        setPasskeySwitches(switches);
        // A step holds the reply, the index of the account to pick, the parts to leave out of the
        // result and a function that changes the result. This one approves with account 0 and
        // drops the user handle.
        m_approval->enqueue({Reply::approve, 0, {Part::userHandle}, {}});
        const std::exception_ptr error = failureOf([&] { login(); });
        const auto finish = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish"));
        // Confirms that the handle was missing from what was sent. Otherwise the accepted row
        // would pass without testing anything.
        QVERIFY(!parseJson(finish->body).at("response").contains("userHandle"));
        QCOMPARE(summary(error), reason.isEmpty() ? QStringLiteral("success") : QStringLiteral("NetworkError.0(401)"));
        QCOMPARE(refusalReason(error), reason);
    }

    void unusedChallengesAreRemoved()
    {
        const QUrl begin(m_backend.baseUrl() + QStringLiteral("/users/webauthn/login/begin"));
        PasskeySwitches switches;
        // With a lifetime of zero a challenge has expired by the time the next one is issued. Each
        // of the three begins clears its predecessor and adds its own, which leaves one.
        switches.challengeLifetime = std::chrono::milliseconds(0);
        setPasskeySwitches(switches);
        for (int i = 0; i < 3; ++i)
            test::waitFor(WebService::shared().request<Json>(begin, HTTPMethod::GET));
        QCOMPARE(openPasskeyChallenges(m_backend), 1);   // each new one took the expired ones along
        setPasskeySwitches({});
        test::waitFor(WebService::shared().request<Json>(begin, HTTPMethod::GET));
        test::waitFor(WebService::shared().request<Json>(begin, HTTPMethod::GET));
        // Two, not three: the first begin under the normal lifetime removes the expired leftover
        // and adds its own challenge, and the second adds another beside it.
        QCOMPARE(openPasskeyChallenges(m_backend), 2);
    }

    // The authenticator acts only for the backend it talks to: a begin reply
    // naming another relying party ends before anyone is asked, with nothing
    // sent and the reason in the console line.
    void refusedBeforeApproval_data()
    {
        QTest::addColumn<QString>("ceremony");
        QTest::addColumn<QString>("relyingParty");   // in the begin reply; empty: the backend's own
        QTest::addColumn<QString>("reason");
        // The host in this text is the address the tests use to reach the backend, so it has to
        // change along with the fixture's base URL.
        const QString notOurs = QStringLiteral("neither the backend's host (127.0.0.1) nor a domain it belongs to");
        QTest::newRow("register: another service") << "register" << "bank.example" << notOurs;
        QTest::newRow("register: another IP address") << "register" << "127.0.0.2" << notOurs;
        QTest::newRow("login: another service") << "login" << "bank.example" << notOurs;
        QTest::newRow("login: another IP address") << "login" << "127.0.0.2" << notOurs;
        QTest::newRow("login: a bare top-level name") << "login" << "example" << notOurs;
    }

    void refusedBeforeApproval()
    {
        QFETCH(QString, ceremony);
        QFETCH(QString, relyingParty);
        QFETCH(QString, reason);
        const bool registration = ceremony == QLatin1String("register");
        m_fixture.storeToken(earlierToken);
        if (registration) {
            // A complete begin reply in which just the relying party is at fault; its empty id is
            // filled from the row. Were another option unusable, the ceremony could end for that
            // reason and the row would prove nothing.
            Json options = parseJson(R"({"publicKey":{"challenge":"Y2hhbGxlbmdl","rp":{"id":"","name":"D"},
                "user":{"id":"dXNlcg","name":"n","displayName":"n"},"pubKeyCredParams":[{"type":"public-key","alg":-7}]}})");
            options["publicKey"]["rp"]["id"] = relyingParty.toStdString();
            m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/users/webauthn/register/begin"), BackendReply::json(200, writeJson(options)));
        } else {
            Json options = parseJson(R"({"publicKey":{"challenge":"Y2hhbGxlbmdl"}})");
            options["publicKey"]["rpId"] = relyingParty.toStdString();
            m_backend.enqueueReply(QStringLiteral("GET"), QStringLiteral("/users/webauthn/login/begin"), BackendReply::json(200, writeJson(options)));
        }
        // Opened after the setup, so the refusal is the first line captured. The startsWith check
        // below depends on that.
        Console::Capture console;
        const std::exception_ptr error = failureOf([&] {
            if (registration)
                registerAccount(QStringLiteral("grace@example.com"));
            else
                login();
        });
        // No passkey is saved in this test, yet the sign-in rows end with 1004 and not with the
        // 1003 of a missing passkey. The relying party is therefore checked before passkeys are
        // looked up.
        QCOMPARE(summary(error), QStringLiteral("WebAuthnError.0 > PasskeyError.1004"));
        QVERIFY(m_approval->requests().isEmpty());
        QCOMPARE(requestCount(QStringLiteral("POST"), QStringLiteral("/users/webauthn/register/finish")), 0);
        QCOMPARE(requestCount(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish")), 0);
        QCOMPARE(m_fixture.storedToken(), std::optional<QString>(earlierToken));
        QVERIFY(savedAccounts().isEmpty());
        const QString line = console.lines().join(QLatin1Char('\n'));
        QVERIFY2(line.startsWith(QStringLiteral("ASAuthorization error: The passkey request failed: ")) && line.contains(reason), qPrintable(line));
    }

    // The options' key algorithms are read and not used: whatever they offer,
    // the user is asked and the authenticator makes the one kind of key it
    // makes. A relying party that takes no such key refuses the finish.
    void offeredKeyAlgorithms_data()
    {
        // There is no column for the expected result, because the offered list has no influence on
        // it: each row has to succeed with one question asked. The element type is spelled out to
        // match the column.
        QTest::addColumn<QList<qint64>>("algorithms");
        QTest::newRow("ES256") << QList<qint64>{coseES256};
        QTest::newRow("RS256, then ES256") << QList<qint64>{coseRS256, coseES256};
        QTest::newRow("none listed") << QList<qint64>();
        QTest::newRow("only RS256") << QList<qint64>{coseRS256};
        QTest::newRow("only EdDSA") << QList<qint64>{-8};
    }

    void offeredKeyAlgorithms()
    {
        QFETCH(QList<qint64>, algorithms);
        PasskeySwitches switches;
        switches.algorithms = algorithms;
        setPasskeySwitches(switches);
        const std::exception_ptr error = failureOf([&] { registerAccount(QStringLiteral("grace@example.com")); });
        QCOMPARE(summary(error), QStringLiteral("success"));
        QCOMPARE(m_approval->requests().size(), 1);
    }

    void chooserPicksTheAccount()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        registerAccount(QStringLiteral("alan@example.com"));
        // Forgets the questions of the two registrations, so that at(0) below belongs to the
        // sign-in.
        m_approval->clear();
        // Index 1 in the offered list of grace and alan picks alan. The default of 0 would pick
        // grace, so this shows that the choice in the dialog decides which passkey signs.
        m_approval->enqueue({Reply::approve, 1, {}, {}});
        QCOMPARE(login().username, QStringLiteral("alan@example.com"));
        QCOMPARE(m_approval->requests().at(0).accounts,
                 (QStringList{QStringLiteral("grace@example.com"), QStringLiteral("alan@example.com")}));
    }

    // Each row is refused by the check it names, and by no other: its
    // reason is compared, and a sign-in the row changes is signed anew.
    void refusedByTheRelyingParty_data()
    {
        QTest::addColumn<QString>("ceremony");   // "register" or "login"
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("login: replayed finish") << "login" << "replay" << "unknown or used challenge";
        QTest::newRow("login: flipped signature bit") << "login" << "signature" << "bad signature";
        QTest::newRow("login: wrong origin") << "login" << "origin" << "wrong origin";
        QTest::newRow("login: stale sign count") << "login" << "count" << "the signature counter did not rise";
        QTest::newRow("login: expired challenge") << "login" << "expired" << "the challenge has expired";
        QTest::newRow("login: rpIdHash of another relying party") << "login" << "rpIdHash" << "wrong relying party";
        QTest::newRow("login: user presence cleared") << "login" << "userPresent" << "the user was not present";
        QTest::newRow("login: client data of a registration") << "login" << "type" << "wrong client data type";
        QTest::newRow("login: another user's handle") << "login" << "userHandle" << "wrong user handle";
        QTest::newRow("login: unknown credential") << "login" << "unknownId" << "unknown credential";
        QTest::newRow("login: backed up without eligibility") << "login" << "backedUp" << "backed up without backup eligibility";
        QTest::newRow("login: cross-origin client data") << "login" << "crossOrigin" << "cross-origin client data";
        QTest::newRow("login: a top origin") << "login" << "topOrigin" << "client data with a top origin";
        QTest::newRow("register: wrong origin") << "register" << "origin" << "wrong origin";
        QTest::newRow("register: rpIdHash of another relying party") << "register" << "rpIdHash" << "wrong relying party";
        QTest::newRow("register: user presence cleared") << "register" << "userPresent" << "the user was not present";
        QTest::newRow("register: client data of a sign-in") << "register" << "type" << "wrong client data type";
        QTest::newRow("register: attested id differs from the body id") << "register" << "attestedId"
                                                                         << "the credential id differs from the attested one";
        QTest::newRow("register: a taken credential id") << "register" << "takenId" << "the credential id is taken";
        QTest::newRow("register: backed up without eligibility") << "register" << "backedUp" << "backed up without backup eligibility";
        QTest::newRow("register: cross-origin client data") << "register" << "crossOrigin" << "cross-origin client data";
        QTest::newRow("register: a top origin") << "register" << "topOrigin" << "client data with a top origin";
    }

    void refusedByTheRelyingParty()
    {
        QFETCH(QString, ceremony);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const bool registration = ceremony == QLatin1String("register");
        // A sign-in needs an account to begin with, and the takenId row needs a credential whose
        // id the backend already holds. The other registration rows start from nothing.
        if (!registration || fault == QLatin1String("takenId"))
            registerAccount(QStringLiteral("grace@example.com"));
        // Stored after the registration above, because a successful ceremony writes its own token
        // over whatever is there.
        m_fixture.storeToken(earlierToken);

        std::exception_ptr error;
        // The first sign-in succeeds and uses up its challenge. The same body is then posted
        // straight through WebService, as the service itself would begin with a new challenge. The
        // token is stored again because the successful sign-in replaced it.
        if (fault == QLatin1String("replay")) {
            login();
            const auto finish = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish"));
            m_fixture.storeToken(earlierToken);
            const QUrl url(m_backend.baseUrl() + QStringLiteral("/users/webauthn/login/finish"));
            const WebService::Body body = parseJson(finish->body);
            error = failureOf([&] {
                test::waitFor(WebService::shared().request<Json>(url, HTTPMethod::POST, HTTPHeaders(), body));
            });
        } else if (fault == QLatin1String("count")) {
            // The saved passkey carries its signature counter. Putting the copy back after a
            // successful sign-in makes the next one repeat a count the backend has already seen,
            // while the signature itself stays valid.
            const std::optional<QString> before = passkeys();
            login();
            m_fixture.storeToken(earlierToken);
            test::waitFor(m_fixture.credentials->write(passkeyItem, *before));   // the counter goes back
            error = failureOf([&] { login(); });
        } else if (fault == QLatin1String("expired")) {
            PasskeySwitches switches;
            // The challenge has expired by the time the finish arrives, although the passkey and
            // the signature are in order.
            switches.challengeLifetime = std::chrono::milliseconds(0);
            setPasskeySwitches(switches);
            error = failureOf([&] { login(); });
        } else {
            // Authenticator data begins with the SHA-256 of the relying party id. One hash
            // replaces that field; the other finds the place where it stands inside an attestation
            // object.
            const QByteArray otherRelyingParty = passkeys::sha256("evil.example");
            const QByteArray ourRelyingParty = passkeys::sha256("localhost");
            // Needed to sign a changed assertion again. Registration rows sign nothing here, and
            // apart from takenId they have no saved passkey to read a key from, so the key stays
            // empty.
            const QByteArray key = registration ? QByteArray() : savedPrivateKey();
            QByteArray takenID;
            if (fault == QLatin1String("takenId")) {
                // The last registration finish is the one sent for grace above. Its id is
                // registered with the backend by now, so alan's registration can be made to claim
                // it.
                const auto earlier = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/users/webauthn/register/finish"));
                takenID = *decodeBase64URL(QString::fromStdString(parseJson(earlier->body).at("id").get<std::string>()));
            }
            const auto changeClientData = [fault](QByteArray &clientDataJSON) {
                clientDataJSON = changedClientData(clientDataJSON, [&fault](Json &clientData) {
                    if (fault == QLatin1String("origin"))
                        clientData["origin"] = "https://evil.example";
                    else if (fault == QLatin1String("type"))
                        clientData["type"] = clientData.at("type") == Json("webauthn.get") ? "webauthn.create" : "webauthn.get";
                    else if (fault == QLatin1String("crossOrigin"))
                        clientData["crossOrigin"] = true;
                    else if (fault == QLatin1String("topOrigin"))
                        clientData["topOrigin"] = "https://evil.example";
                });
            };
            // The flags byte follows the 32 bytes of the rpIdHash.
            const auto changeAuthenticatorData = [&](QByteArray &bytes, qsizetype rpIdHashAt) {
                // The hash is replaced by one of the same 32 bytes, so the fields after it stay in
                // place. In the attestation object this also keeps the encoded lengths correct.
                if (fault == QLatin1String("rpIdHash"))
                    bytes.replace(rpIdHashAt, 32, otherRelyingParty);
                else if (fault == QLatin1String("userPresent"))
                    bytes[rpIdHashAt + 32] = char(bytes.at(rpIdHashAt + 32) & ~0x01);
                else if (fault == QLatin1String("backedUp"))
                    bytes[rpIdHashAt + 32] = char(bytes.at(rpIdHashAt + 32) | 0x10);
            };
            Step step;
            // Runs after the authenticator has produced its result and before the service sends
            // the finish. It captures locals by reference, which holds because failureOf below
            // waits for the ceremony to end inside this block.
            step.change = [&](PasskeyAuthorization &authorization) {
                if (auto *created = std::get_if<PasskeyRegistrationCredential>(&authorization.credential)) {
                    changeClientData(created->rawClientDataJSON);
                    QByteArray &attestation = *created->rawAttestationObject;
                    // In a registration the authenticator data lies inside the encoded attestation
                    // object, so its start is found by searching for our relying party's hash. In
                    // an assertion it is a field of its own and starts at 0.
                    changeAuthenticatorData(attestation, attestation.indexOf(ourRelyingParty));
                    // Changes the id outside the attestation object and leaves the one inside, so
                    // the two disagree.
                    if (fault == QLatin1String("attestedId"))
                        created->credentialID = QByteArray(32, '\x5a');
                    if (fault == QLatin1String("takenId")) {
                        // Both places get the taken id, so that the check for differing ids passes
                        // and the check for a taken one is reached. The attestation comes first,
                        // because the current credentialID is the pattern being searched for.
                        attestation.replace(created->credentialID, takenID);
                        created->credentialID = takenID;
                    }
                    return;
                }
                auto &assertion = std::get<PasskeyAssertionCredential>(authorization.credential);
                if (fault == QLatin1String("signature")) {
                    // Flips one bit at the end of the signature. The early return matters: signing
                    // again below would replace the damaged signature with a good one.
                    assertion.signature[assertion.signature.size() - 1] ^= 0x01;
                    return;
                }
                // The user handle and the credential id are not covered by the signature, so these
                // two changes would reach their checks without new signing too.
                if (fault == QLatin1String("userHandle"))
                    assertion.userID = QByteArray("someone-else");
                if (fault == QLatin1String("unknownId"))
                    assertion.credentialID = QByteArray(32, '\x5a');
                changeClientData(assertion.rawClientDataJSON);
                changeAuthenticatorData(assertion.rawAuthenticatorData, 0);
                // Has to come after the changes above. The signature covers the authenticator data
                // followed by the SHA-256 of the client data, so an old one would make the backend
                // answer "bad signature" and hide the check under test.
                assertion.signature = passkeys::signES256(key, assertion.rawAuthenticatorData + passkeys::sha256(assertion.rawClientDataJSON));
            };
            m_approval->enqueue(step);
            error = failureOf([&] {
                // A different email from the account registered above, so that in the takenId row
                // the credential id is what collides and not the account.
                if (registration)
                    registerAccount(QStringLiteral("alan@example.com"));
                else
                    login();
            });
        }
        // A refused finish arrives as a bare NetworkError. Failures at begin come wrapped in a
        // WebAuthnError instead, so the form of the text tells at which stage the ceremony ended.
        QCOMPARE(summary(error), QStringLiteral("NetworkError.0(401)"));
        QCOMPARE(refusalReason(error), reason);
        QCOMPARE(m_fixture.storedToken(), std::optional<QString>(earlierToken));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("ceremony");   // "register" or "login"
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("asked");         // the approval was asked
        // Together with the finished column this pins down how far a ceremony got. Both false
        // means it ended before the dialog, true and false means it ended with the dialog or its
        // result, and both true means that the finish reply was at fault.
        QTest::addColumn<bool>("finished");      // a finish request was sent

        const QString begin500 = QStringLiteral("WebAuthnError.1 > NetworkError.0(500)");
        QTest::newRow("register: begin answers 500") << "register" << "begin500" << begin500 << false << false;
        QTest::newRow("login: begin answers 500") << "login" << "begin500" << begin500 << false << false;
        QTest::newRow("register: options without rp.id") << "register" << "noRpId" << "WebAuthnError.1 > NetworkError.1" << false << false;
        QTest::newRow("register: challenge of remainder one") << "register" << "shortChallenge" << "WebAuthnError.3" << false << false;
        QTest::newRow("register: bad user id") << "register" << "badUserId" << "WebAuthnError.3" << false << false;
        QTest::newRow("login: bad challenge") << "login" << "shortChallenge" << "WebAuthnError.3" << false << false;
        QTest::newRow("register: cancelled") << "register" << "cancel" << "WebAuthnError.0 > PasskeyError.1001" << true << false;
        QTest::newRow("login: cancelled") << "login" << "cancel" << "WebAuthnError.0 > PasskeyError.1001" << true << false;
        QTest::newRow("login: approval failed") << "login" << "fail" << "WebAuthnError.0 > PasskeyError.1004" << true << false;
        // Nobody is asked here: with no saved passkey there is no account to offer.
        QTest::newRow("login: no passkey saved") << "login" << "noPasskey" << "WebAuthnError.0 > PasskeyError.1003" << false << false;
        QTest::newRow("register: no attestation object") << "register" << "omitAttestation" << "WebAuthnError.4" << true << false;
        QTest::newRow("login: no authenticator data") << "login" << "omitAuthData" << "WebAuthnError.4" << true << false;
        QTest::newRow("login: no signature") << "login" << "omitSignature" << "WebAuthnError.4" << true << false;
        QTest::newRow("register: credential of another kind") << "register" << "wrongKind" << "WebAuthnError.2" << true << false;
        QTest::newRow("login: credential of another kind") << "login" << "wrongKind" << "WebAuthnError.2" << true << false;
        QTest::newRow("register: finish answers 401") << "register" << "finish401" << "NetworkError.0(401)" << true << true;
        QTest::newRow("login: finish answers 401") << "login" << "finish401" << "NetworkError.0(401)" << true << true;
        QTest::newRow("login: finish reply without username") << "login" << "noUsername" << "NetworkError.1" << true << true;
        QTest::newRow("register: unusable base URL") << "register" << "badBase" << "WebAuthnError.1 > NetworkError.3" << false << false;
        QTest::newRow("login: unusable base URL") << "login" << "badBase" << "WebAuthnError.1 > NetworkError.3" << false << false;
        QTest::newRow("register: plain http to another host") << "register" << "plainHttp" << "WebAuthnError.1 > TransportError.1022" << false << false;
        QTest::newRow("login: plain http to another host") << "login" << "plainHttp" << "WebAuthnError.1 > TransportError.1022" << false << false;
    }

    void failures()
    {
        QFETCH(QString, ceremony);
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QFETCH(bool, asked);
        QFETCH(bool, finished);
        const bool registration = ceremony == QLatin1String("register");
        const QString beginPath = registration ? QStringLiteral("/users/webauthn/register/begin") : QStringLiteral("/users/webauthn/login/begin");
        const QString finishPath = registration ? QStringLiteral("/users/webauthn/register/finish") : QStringLiteral("/users/webauthn/login/finish");
        const QString beginMethod = registration ? QStringLiteral("POST") : QStringLiteral("GET");

        // A sign-in needs a saved passkey to reach the later stages. The noPasskey row leaves the
        // registration out to get the opposite.
        if (!registration && fault != QLatin1String("noPasskey"))
            registerAccount(QStringLiteral("grace@example.com"));
        // The order counts. The registration above stores its own token and leaves a question and
        // a finish request on record, so the token is set and both records are cleared after it.
        m_fixture.storeToken(earlierToken);
        m_approval->clear();
        m_backend.clearRequests();

        if (fault == QLatin1String("begin500")) {
            m_backend.enqueueReply(beginMethod, beginPath, BackendReply::json(500, R"({"reason":"down"})"));
        } else if (fault == QLatin1String("noRpId") || fault == QLatin1String("badUserId") || (registration && fault == QLatin1String("shortChallenge"))) {
            // Starts from options with usable fields and spoils one of them, so the error can be
            // traced to that field.
            Json options = parseJson(R"({"publicKey":{"challenge":"Y2hhbGxlbmdl","rp":{"id":"localhost","name":"D"},
                "user":{"id":"dXNlcg","name":"n","displayName":"n"},"pubKeyCredParams":[]}})");
            if (fault == QLatin1String("noRpId"))
                options["publicKey"]["rp"].erase("id");
            else if (fault == QLatin1String("badUserId"))
                options["publicKey"]["user"]["id"] = "dXNlc";
            else
                options["publicKey"]["challenge"] = "Y2hhbGxlb";
            m_backend.enqueueReply(beginMethod, beginPath, BackendReply::json(200, writeJson(options)));
        } else if (fault == QLatin1String("shortChallenge")) {
            m_backend.enqueueReply(beginMethod, beginPath, BackendReply::json(200, R"({"publicKey":{"challenge":"Y2hhbGxlb"}})"));
        } else if (fault == QLatin1String("cancel")) {
            m_approval->enqueue({Reply::cancel, 0, {}, {}});
        } else if (fault == QLatin1String("fail")) {
            m_approval->enqueue({Reply::fail, 0, {}, {}});
        } else if (fault == QLatin1String("omitAttestation")) {
            m_approval->enqueue({Reply::approve, 0, {Part::attestationObject}, {}});
        } else if (fault == QLatin1String("omitAuthData")) {
            m_approval->enqueue({Reply::approve, 0, {Part::authenticatorData}, {}});
        } else if (fault == QLatin1String("omitSignature")) {
            m_approval->enqueue({Reply::approve, 0, {Part::signature}, {}});
        } else if (fault == QLatin1String("wrongKind")) {
            // The approval succeeds but hands back a credential that belongs to the other
            // ceremony. The service has to notice this before it builds a finish request.
            m_approval->enqueue({Reply::approve, 0, {Part::wholeKind}, {}});
        } else if (fault == QLatin1String("finish401")) {
            PasskeySwitches switches;
            switches.failingPath = finishPath;
            switches.failingStatus = 401;
            setPasskeySwitches(switches);
        } else if (fault == QLatin1String("noUsername")) {
            // The reply carries a new token but a user without a username. The token check below
            // then shows that the reply is decoded as a whole before anything in it is stored.
            m_backend.enqueueReply(QStringLiteral("POST"), finishPath,
                                   BackendReply::json(200, R"({"token":"new-token","user":{"hasConfirmedEmail":true}})"));
        } else if (fault == QLatin1String("badBase")) {
            // Changed after the sign-in rows have registered their account, because that
            // registration needs the working address.
            BackendFixture::useBackend(QStringLiteral("not a url"));
        } else if (fault == QLatin1String("plainHttp")) {
            // Names under .invalid are reserved and do not resolve, so no real host can be
            // involved. The expected error is the refusal of plain http, not a failed lookup.
            BackendFixture::useBackend(QStringLiteral("http://backend.example.invalid"));
        }

        Console::Capture console;
        const std::exception_ptr error = failureOf([&] {
            if (registration)
                registerAccount(QStringLiteral("new@example.com"));
            else
                login();
        });
        QCOMPARE(summary(error), expected);
        QCOMPARE(m_fixture.storedToken(), std::optional<QString>(earlierToken));
        QCOMPARE(m_approval->requests().isEmpty(), !asked);
        QCOMPARE(requestCount(QStringLiteral("POST"), finishPath), finished ? 1 : 0);
        if (fault == QLatin1String("cancel"))
            QVERIFY(console.contains(QStringLiteral("ASAuthorization error: The passkey request was cancelled.")));
        // Looks at all recorded requests and not just the finish: with an unusable address, the
        // begin request must not have reached the backend either.
        if (fault == QLatin1String("badBase") || fault == QLatin1String("plainHttp"))
            QVERIFY(m_backend.requests().isEmpty());
    }

    // A registration the backend refused leaves no passkey to be offered at
    // the next sign-in; one whose outcome is unknown keeps it, as the backend
    // may have taken it.
    void refusedRegistrationTakesItsPasskeyBack_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        // Whether the passkey survives depends on what the status says about the backend's
        // decision. A 401 or 500 is taken as a refusal; a 502, a 200 or no answer leaves open
        // whether the account was created. Both cut rows raise the same TransportError.2 and still
        // differ here, so the error alone does not decide.
        QTest::addColumn<bool>("kept");
        QTest::newRow("finish answers 500") << "500" << "NetworkError.0(500)" << false;
        QTest::newRow("the relying party refuses the credential") << "origin" << "NetworkError.0(401)" << false;
        QTest::newRow("500 whose body the connection cuts") << "cut500" << "TransportError.2" << false;
        QTest::newRow("no answer: the backend is gone") << "gone" << "TransportError.1" << true;
        QTest::newRow("a gateway's 502") << "502" << "NetworkError.0(502)" << true;
        QTest::newRow("200 whose body the connection cuts") << "cut200" << "TransportError.2" << true;
        QTest::newRow("200 whose reply does not decode") << "undecodable" << "NetworkError.1" << true;
    }

    void refusedRegistrationTakesItsPasskeyBack()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QFETCH(bool, kept);
        const QString finishPath = QStringLiteral("/users/webauthn/register/finish");
        // The connection closes inside the body: without its last chunk, or
        // short of its length (either way the network layer reports a transport failure).
        const auto cut = [](int status, std::optional<qint64> length) {
            BackendReply reply = BackendReply::json(status, {});
            // The close comes apart from the head, as a connection lost in transit.
            reply.chunks = {{R"({"token":)", std::chrono::milliseconds(0)}, {" ", std::chrono::milliseconds(50)}};
            reply.cutBeforeEnd = true;
            // With no length the reply lacks its last chunk. With a length of 100 it stops after
            // 10 bytes, nine of text and one blank.
            reply.declaredLength = length;
            return reply;
        };
        Step step;
        if (fault == QLatin1String("500")) {
            PasskeySwitches switches;
            // failingStatus keeps its default here, and the row expects that default to be 500.
            switches.failingPath = finishPath;
            setPasskeySwitches(switches);
        } else if (fault == QLatin1String("origin")) {
            step.change = [](PasskeyAuthorization &authorization) {
                auto &credential = std::get<PasskeyRegistrationCredential>(authorization.credential);
                credential.rawClientDataJSON = changedClientData(credential.rawClientDataJSON, [](Json &clientData) {
                    clientData["origin"] = "https://evil.example";
                });
            };
        } else if (fault == QLatin1String("cut500")) {
            m_backend.enqueueReply(QStringLiteral("POST"), finishPath, cut(500, std::nullopt));
        } else if (fault == QLatin1String("gone")) {
            // Stopped once the passkey is made, before the finish is sent.
            step.change = [this](PasskeyAuthorization &) { m_backend.stop(); };
        } else if (fault == QLatin1String("502")) {
            m_backend.enqueueReply(QStringLiteral("POST"), finishPath, BackendReply::text(502, "Bad Gateway"));
        } else if (fault == QLatin1String("cut200")) {
            m_backend.enqueueReply(QStringLiteral("POST"), finishPath, cut(200, 100));
        } else if (fault == QLatin1String("undecodable")) {
            // The status is a success, but the token is a number where a string is expected. The
            // backend may well have created the account, so the passkey stays.
            m_backend.enqueueReply(QStringLiteral("POST"), finishPath, BackendReply::json(200, R"({"token":1})"));
        }
        m_approval->enqueue(step);
        // Remembered before the ceremony, since the "gone" row stops the backend during it. The
        // base URL in the settings names this port, so the restart has to use it again.
        const int port = m_backend.port();

        const std::exception_ptr error = failureOf([&] { registerAccount(QStringLiteral("grace@example.com")); });
        // Restarted ahead of the comparisons. A failing QCOMPARE returns at once and would leave
        // the backend down for the tests that follow.
        if (!m_backend.isRunning())
            m_backend.start(port);
        QCOMPARE(summary(error), expected);
        QCOMPARE(savedAccounts(), kept ? QStringList{QStringLiteral("grace@example.com")} : QStringList());
        if (kept)
            return;
        // The item itself is gone, not just its list emptied, once the last passkey in it has been
        // taken back.
        QCOMPARE(passkeys(), std::nullopt);

        // The next sign-in finds no passkey, as on a computer that never had one.
        m_approval->clear();
        m_backend.clearRequests();
        const std::exception_ptr signIn = failureOf([&] { login(); });
        QCOMPARE(summary(signIn), QStringLiteral("WebAuthnError.0 > PasskeyError.1003"));
        QVERIFY(m_approval->requests().isEmpty());
        QCOMPARE(requestCount(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish")), 0);
    }

    // A second registration whose options carry the first account's user
    // handle (user.id): its passkey replaces the first one only once the
    // backend has taken it. Refused, the first passkey is still there and
    // signs in; with no answer both stay.
    void registrationReusingAUserHandle_data()
    {
        QTest::addColumn<QString>("finish");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("signsIn");   // whose account the next sign-in reaches
        const QString first = QStringLiteral("grace@example.com");
        const QString second = QStringLiteral("grace.renewed@example.com");
        // With one user handle an authenticator keeps one passkey, so the list shrinks to the new
        // account. The 502 row shows the state in between, where both are saved because the
        // outcome is unknown.
        QTest::newRow("accepted: the new passkey replaces the first") << "accepted" << "success" << QStringList{second} << second;
        QTest::newRow("refused with 500: the first passkey still signs in") << "500" << "NetworkError.0(500)" << QStringList{first} << first;
        QTest::newRow("a gateway's 502: both are kept") << "502" << "NetworkError.0(502)" << QStringList{first, second} << first;
    }

    void registrationReusingAUserHandle()
    {
        QFETCH(QString, finish);
        QFETCH(QString, expected);
        QFETCH(QStringList, saved);
        QFETCH(QString, signsIn);
        const QString finishPath = QStringLiteral("/users/webauthn/register/finish");
        registerAccount(QStringLiteral("grace@example.com"));
        const auto accounts = test::waitFor(PlatformPasskeyAuthenticator(m_fixture.credentials).accounts(QStringLiteral("localhost")));
        QCOMPARE(accounts.size(), 1);
        test::waitFor(WebAuthnService::shared().logout());

        PasskeySwitches switches;
        // Makes the backend put the first account's handle into the next registration options. It
        // is read from the saved passkey, so it matches the stored one byte for byte.
        switches.registrationUserHandle = accounts.at(0).userID;
        if (finish == QLatin1String("500"))
            switches.failingPath = finishPath;
        else if (finish == QLatin1String("502"))
            m_backend.enqueueReply(QStringLiteral("POST"), finishPath, BackendReply::text(502, "Bad Gateway"));
        setPasskeySwitches(switches);
        Console::Capture console;
        const std::exception_ptr error = failureOf([&] { registerAccount(QStringLiteral("grace.renewed@example.com")); });
        QCOMPARE(summary(error), expected);
        QCOMPARE(savedAccounts(), saved);
        // Removing a passkey can fail with nothing more than a console line, which neither the
        // error nor the account list has to show.
        QVERIFY(console.lines().filter(QStringLiteral("Failed to remove")).isEmpty());

        setPasskeySwitches({});
        // Nothing is queued for the approval, so it picks index 0. Where both passkeys were kept,
        // that is the first account.
        QCOMPARE(login().username, signsIn);
    }

    // A signed-in user whose requests then go without a token would be worse
    // than a failed sign-in.
    void tokenThatCannotBeStoredFailsTheCeremony()
    {
        auto store = std::make_shared<TokenRefusingStore>();
        CredentialStore::setShared(store);
        const std::exception_ptr error = failureOf([&] { registerAccount(QStringLiteral("grace@example.com")); });
        // Put back before the comparisons, because a failing one returns from the test.
        CredentialStore::setShared(m_fixture.credentials);
        // The store's own error comes through without a WebAuthnError around it: the ceremony was
        // accepted, and saving the token is what failed.
        QCOMPARE(summary(error), QStringLiteral("CredentialStoreError.5"));
        QCOMPARE(describe(error), QStringLiteral("The keyring refused to save “authToken”."));
    }

    void secondCeremonyOfAKindFailsFast()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        m_approval->clear();
        // A standing answer applies when no step is queued. Silent leaves the question open, which
        // keeps the first ceremony pending for as long as the test needs.
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        PendingCeremony first;
        startDetached(runLogin(&WebAuthnService::shared(), &m_window, &first));
        // Waits until the first ceremony has reached the dialog. Without this, the second one
        // could start before there was anything to collide with.
        QTRY_COMPARE(m_approval->requests().size(), 1);

        m_backend.clearRequests();
        const std::exception_ptr second = failureOf([&] { login(); });
        QCOMPARE(summary(second), QStringLiteral("WebAuthnError.0 > PasskeyError.1004"));
        // The second sign-in ends before its begin request, so it does not use up a challenge on
        // the backend.
        QVERIFY(m_backend.requests().isEmpty());

        // A registration meanwhile is a ceremony of its own and gets its own answer.
        m_approval->setStanding({});
        QCOMPARE(registerAccount(QStringLiteral("alan@example.com")).username, QStringLiteral("alan@example.com"));
        QVERIFY(!first.done);

        // Closing the service fails the ceremony still waiting instead of leaving it for ever.
        WebAuthnService::resetShared();
        // The failure is delivered through the event loop, so it is polled for. It also has to
        // arrive before first, a local of this test, goes out of scope.
        QTRY_VERIFY(first.done);
        QCOMPARE(summary(first.error), QStringLiteral("WebAuthnError.0 > PasskeyError.1004"));
        // The open dialog of the first ceremony was taken down. The second sign-in had none to
        // withdraw, and the registration's was answered.
        QCOMPARE(m_approval->withdrawals(), 1);
    }

    // The user approved, and then the ceremony was given up (its window
    // closed, the service closed) while the keyring still had to answer: no
    // passkey is left that the backend never heard of, and a new ceremony
    // after it keeps its own.
    void abandonedAfterApprovalStoresNothing_data()
    {
        QTest::addColumn<QString>("abandon");   // "window" or "service"
        QTest::addColumn<int>("gate");          // where the keyring holds the passkey
        QTest::addColumn<bool>("followUp");     // a new registration afterwards
        // Cast to int because the column is declared as int; the test casts the value back to the
        // gate type.
        const int reading = int(GatedCredentialStore::Gate::everything);
        const int saving = int(GatedCredentialStore::Gate::writes);
        QTest::newRow("window closed while the keyring reads") << "window" << reading << false;
        QTest::newRow("window closed while the keyring saves") << "window" << saving << false;
        QTest::newRow("service closed while the keyring reads") << "service" << reading << false;
        QTest::newRow("window closed, then a new ceremony") << "window" << reading << true;
        QTest::newRow("window closed while saving, then a new ceremony") << "window" << saving << true;
    }

    void abandonedAfterApprovalStoresNothing()
    {
        QFETCH(QString, abandon);
        QFETCH(int, gate);
        QFETCH(bool, followUp);
        // Wraps the fixture's store, so whatever gets past the gate lands where savedAccounts
        // looks for it.
        auto keyring = std::make_shared<GatedCredentialStore>(m_fixture.credentials, QStringLiteral("passkeys."));
        keyring->setGate(GatedCredentialStore::Gate(gate));
        CredentialStore::setShared(keyring);
        // Created on the heap without a parent, so that the test can destroy it in the middle of
        // the ceremony. It is deleted in one of two places below, depending on the row.
        auto *window = new QWidget;
        PendingCeremony abandoned;
        startDetached(runRegistration(&WebAuthnService::shared(), account(QStringLiteral("grace@example.com")), window, &abandoned));
        // One held operation means that the approval is over and the keyring has been asked.
        // Giving up earlier would test a ceremony that had no passkey to save yet.
        QTRY_COMPARE(keyring->held(), 1);
        QCOMPARE(m_approval->requests().size(), 1);

        if (abandon == QLatin1String("window"))
            delete window;
        else
            WebAuthnService::resetShared();
        // The ceremony has to end while the keyring is still blocked, since the gate opens further
        // down. Giving up must not wait for the keyring.
        QTRY_VERIFY(abandoned.done);
        QCOMPARE(summary(abandoned.error), QStringLiteral("WebAuthnError.0 > PasskeyError.1004"));
        if (abandon == QLatin1String("service"))
            delete window;

        // Lets the held operation continue after its ceremony has failed. This is the moment when
        // a passkey could still be saved by mistake.
        keyring->open();
        if (followUp)
            QCOMPARE(registerAccount(QStringLiteral("alan@example.com")).username, QStringLiteral("alan@example.com"));
        CredentialStore::setShared(m_fixture.credentials);
        // Read after the given-up change is through: it holds the item's turn.
        QCOMPARE(savedAccounts(), followUp ? QStringList{QStringLiteral("alan@example.com")} : QStringList());
        // The abandoned ceremony sent no finish, so the one request counted in the follow-up rows
        // is alan's.
        QCOMPARE(requestCount(QStringLiteral("POST"), QStringLiteral("/users/webauthn/register/finish")), followUp ? 1 : 0);
    }

    // The 120 s are the user's to answer; a keyring that asks to be unlocked
    // afterwards may take longer.
    void keyringSlowerThanTheTimeLimit()
    {
        auto keyring = std::make_shared<GatedCredentialStore>(m_fixture.credentials, QStringLiteral("passkeys."));
        keyring->setGate(GatedCredentialStore::Gate::everything);
        CredentialStore::setShared(keyring);
        const std::chrono::milliseconds limit(500);
        // Stays in force for the sign-in at the end too; init restores the default before the next
        // test.
        WebAuthnService::shared().setPasskeyTimeout(limit);
        PendingCeremony registration;
        startDetached(runRegistration(&WebAuthnService::shared(), account(QStringLiteral("grace@example.com")), &m_window, &registration));
        QTRY_COMPARE(keyring->held(), 1);
        // Answered after the limit: a running limit would have fired first.
        QTimer::singleShot(2 * limit, [keyring] { keyring->open(); });
        QTRY_VERIFY(registration.done);
        CredentialStore::setShared(m_fixture.credentials);
        QCOMPARE(summary(registration.error), QStringLiteral("success"));
        QCOMPARE(savedAccounts(), QStringList{QStringLiteral("grace@example.com")});
        QCOMPARE(login().username, QStringLiteral("grace@example.com"));
    }

    // Log Out against a backend that takes the request and never answers:
    // back within the limit, the token gone all the same.
    void logoutAgainstASilentBackend()
    {
        WebAuthnService::shared().setLogoutTimeLimit(std::chrono::milliseconds(200));
        const QString token = QString::fromLatin1(testSessionToken);
        m_fixture.storeToken(token);
        // The first piece of the reply is due after ten minutes, against a limit of 200 ms. If the
        // logout returns in time, it was the limit that ended it.
        m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/users/logout"),
                               BackendReply::stream({{R"("Logged out")", std::chrono::minutes(10)}}));
        test::waitFor(WebAuthnService::shared().logout());
        QVERIFY(!m_fixture.storedToken());
        const auto request = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/users/logout"));
        QVERIFY(request);
        // The request still carried the token, so logout reads it before removing it. Removed
        // first, the backend could not tell which session to end.
        QCOMPARE(request->header(QStringLiteral("Authorization")), std::optional<QString>(QStringLiteral("Bearer ") + token));
    }

    void silentApprovalTimesOut()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        m_approval->clear();
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        // Shortened after the registration, so that one runs with the normal limit and just the
        // silent sign-in can time out.
        WebAuthnService::shared().setPasskeyTimeout(std::chrono::milliseconds(200));
        Console::Capture console;
        const std::exception_ptr error = failureOf([&] { login(); });
        QCOMPARE(summary(error), QStringLiteral("WebAuthnError.0 > PasskeyError.1006"));
        QVERIFY(console.contains(QStringLiteral("ASAuthorization error: The passkey request timed out.")));
        // A timeout also takes the dialog down. Left open, it could be answered for a ceremony
        // that has already failed.
        QCOMPARE(m_approval->withdrawals(), 1);
        QCOMPARE(requestCount(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish")), 0);
    }
};

// The class declares Q_OBJECT in a .cpp file, so the generated .moc has to be included here, after
// the full class definition. Without it the slots have no meta-object code and the test does not
// link.
DOVERAZ_TEST_MAIN(tst_WebAuthnService)
#include "tst_WebAuthnService.moc"
