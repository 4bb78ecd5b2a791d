// The passkey ceremonies against the test backend's relying party, with the
// real software authenticator (keys in the in-memory credential store) and a
// scripted approval in place of the dialog.

#include "Doveraz/Account/WebAuthnError.h"
#include "Doveraz/Account/WebAuthnService.h"
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/WebService.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Passkeys/PasskeyAuthorizationController.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"
#include "App/BackendFixture.h"
#include "support/TestMain.h"

#include "TokenRefusingStore.h"
#include "support/routes/AccountRoutes.h"

#include <QWidget>

using namespace doveraz;
using namespace doveraz::test;
using Step = ScriptedPasskeyApproval::Step;
using Reply = ScriptedPasskeyApproval::Reply;
using Part = ScriptedPasskeyApproval::ResultPart;

namespace {

const QString earlierToken = QStringLiteral("earlier-token");
const QString passkeyItem = PlatformPasskeyAuthenticator::storeKey(QStringLiteral("localhost"));

// "WebAuthnError.1 > NetworkError.0(500)": the error and what it carries.
QString summary(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("success");
    try {
        std::rethrow_exception(error);
    } catch (const WebAuthnError &e) {
        const QString own = QStringLiteral("WebAuthnError.%1").arg(e.code());
        return e.underlying() ? own + QStringLiteral(" > ") + summary(e.underlying()) : own;
    } catch (const NetworkError &e) {
        const QString own = QStringLiteral("NetworkError.%1").arg(e.code());
        return e.kind() == NetworkError::Kind::invalidResponse ? own + QStringLiteral("(%1)").arg(e.statusCode()) : own;
    } catch (const Error &e) {
        return e.domain().section(QLatin1Char('.'), 1) + QStringLiteral(".%1").arg(e.code());
    } catch (...) {
        return QStringLiteral("other");
    }
}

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

struct PendingCeremony
{
    std::optional<CurrentUser> user;
    std::exception_ptr error;
    bool done = false;
};

QCoro::Task<> runLogin(WebAuthnService *service, QWidget *anchor, PendingCeremony *result)
{
    try {
        result->user = co_await service->login(anchor);
    } catch (...) {
        result->error = std::current_exception();
    }
    result->done = true;
}

UserRegistrationData account(const QString &email)
{
    return {email, QStringLiteral("correct horse battery"), email};
}

} // namespace

class tst_WebAuthnService : public QObject
{
    Q_OBJECT

    BackendFixture m_fixture;
    TestBackend &m_backend = m_fixture.backend;
    std::shared_ptr<ScriptedPasskeyApproval> m_approval = std::make_shared<ScriptedPasskeyApproval>();
    QWidget m_window;

    CurrentUser registerAccount(const QString &email)
    {
        return test::waitFor(WebAuthnService::shared().registerUser(account(email), &m_window));
    }

    CurrentUser login() { return test::waitFor(WebAuthnService::shared().login(&m_window)); }

    int requestCount(const QString &method, const QString &path) { return m_backend.requests(method, path).size(); }

    std::optional<QString> passkeys() { return test::waitFor(m_fixture.credentials->read(passkeyItem)); }

private slots:
    void initTestCase()
    {
        m_fixture.start();
        PasskeyApproval::setShared(m_approval);
        m_window.setWindowTitle(QStringLiteral("anchor"));
    }

    void cleanupTestCase() { PasskeyApproval::setShared(nullptr); }

    void init()
    {
        m_fixture.reset();
        m_approval->clear();
        test::waitFor(m_fixture.credentials->remove(passkeyItem));
        PasskeyAuthorizationController::setTimeout(std::chrono::seconds(120));
    }

    void registerThenSignInAgain()
    {
        Console::Capture console;
        const CurrentUser created = registerAccount(QStringLiteral("grace@example.com"));
        QCOMPARE(created.username, QStringLiteral("grace@example.com"));
        const std::optional<QString> firstToken = m_fixture.storedToken();
        QVERIFY(firstToken);
        QCOMPARE(test::waitFor(WebAuthnService::shared().fetchCurrentUser()), created);

        const auto asked = m_approval->requests();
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

    void signInWithoutRpIdUsesLocalhost()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        PasskeySwitches switches;
        switches.omitRpId = true;
        setPasskeySwitches(switches);
        m_approval->clear();
        login();
        QCOMPARE(m_approval->requests().at(0).relyingParty, QStringLiteral("localhost"));
    }

    void assertionWithoutUserHandle()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        m_approval->enqueue({Reply::approve, 0, {Part::userHandle}, {}});
        login();
        const auto finish = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish"));
        QVERIFY(!parseJson(finish->body).at("response").contains("userHandle"));
    }

    void chooserPicksTheAccount()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        registerAccount(QStringLiteral("alan@example.com"));
        m_approval->clear();
        m_approval->enqueue({Reply::approve, 1, {}, {}});
        QCOMPARE(login().username, QStringLiteral("alan@example.com"));
        QCOMPARE(m_approval->requests().at(0).accounts,
                 (QStringList{QStringLiteral("grace@example.com"), QStringLiteral("alan@example.com")}));
    }

    void refusedByTheRelyingParty_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("replayed finish") << "replay";
        QTest::newRow("flipped signature bit") << "signature";
        QTest::newRow("wrong origin") << "origin";
        QTest::newRow("stale sign count") << "count";
        QTest::newRow("expired challenge") << "expired";
    }

    void refusedByTheRelyingParty()
    {
        QFETCH(QString, fault);
        registerAccount(QStringLiteral("grace@example.com"));
        m_fixture.storeToken(earlierToken);

        std::exception_ptr error;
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
            const std::optional<QString> before = passkeys();
            login();
            m_fixture.storeToken(earlierToken);
            test::waitFor(m_fixture.credentials->write(passkeyItem, *before));   // the counter goes back
            error = failureOf([&] { login(); });
        } else if (fault == QLatin1String("expired")) {
            PasskeySwitches switches;
            switches.challengeLifetime = std::chrono::milliseconds(0);
            setPasskeySwitches(switches);
            error = failureOf([&] { login(); });
        } else {
            Step step;
            step.change = [fault](PasskeyAuthorization &authorization) {
                auto &assertion = std::get<PasskeyAssertionCredential>(authorization.credential);
                if (fault == QLatin1String("signature"))
                    assertion.signature[assertion.signature.size() - 1] ^= 0x01;
                else
                    assertion.rawClientDataJSON.replace("https://localhost", "https://evil.example");
            };
            m_approval->enqueue(step);
            error = failureOf([&] { login(); });
        }
        QCOMPARE(summary(error), QStringLiteral("NetworkError.0(401)"));
        QCOMPARE(m_fixture.storedToken(), std::optional<QString>(earlierToken));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("ceremony");   // "register" or "login"
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("asked");         // the approval was asked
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

        if (!registration && fault != QLatin1String("noPasskey"))
            registerAccount(QStringLiteral("grace@example.com"));
        m_fixture.storeToken(earlierToken);
        m_approval->clear();
        m_backend.clearRequests();

        if (fault == QLatin1String("begin500")) {
            m_backend.enqueueReply(beginMethod, beginPath, BackendReply::json(500, R"({"reason":"down"})"));
        } else if (fault == QLatin1String("noRpId") || fault == QLatin1String("badUserId") || (registration && fault == QLatin1String("shortChallenge"))) {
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
            m_approval->enqueue({Reply::approve, 0, {Part::wholeKind}, {}});
        } else if (fault == QLatin1String("finish401")) {
            PasskeySwitches switches;
            switches.failingPath = finishPath;
            switches.failingStatus = 401;
            setPasskeySwitches(switches);
        } else if (fault == QLatin1String("noUsername")) {
            m_backend.enqueueReply(QStringLiteral("POST"), finishPath,
                                   BackendReply::json(200, R"({"token":"new-token","user":{"hasConfirmedEmail":true}})"));
        } else if (fault == QLatin1String("badBase")) {
            BackendFixture::useBackend(QStringLiteral("not a url"));
        } else if (fault == QLatin1String("plainHttp")) {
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
        if (fault == QLatin1String("badBase") || fault == QLatin1String("plainHttp"))
            QVERIFY(m_backend.requests().isEmpty());
    }

    // A signed-in user whose requests then go without a token would be worse
    // than a failed sign-in.
    void tokenThatCannotBeStoredFailsTheCeremony()
    {
        auto store = std::make_shared<TokenRefusingStore>();
        CredentialStore::setShared(store);
        const std::exception_ptr error = failureOf([&] { registerAccount(QStringLiteral("grace@example.com")); });
        CredentialStore::setShared(m_fixture.credentials);
        QCOMPARE(summary(error), QStringLiteral("CredentialStoreError.5"));
        QCOMPARE(describe(error), QStringLiteral("The keyring refused to save “authToken”."));
    }

    void secondCeremonyOfAKindFailsFast()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        m_approval->clear();
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        PendingCeremony first;
        startDetached(runLogin(&WebAuthnService::shared(), &m_window, &first));
        QTRY_COMPARE(m_approval->requests().size(), 1);

        m_backend.clearRequests();
        const std::exception_ptr second = failureOf([&] { login(); });
        QCOMPARE(summary(second), QStringLiteral("WebAuthnError.0 > PasskeyError.1004"));
        QVERIFY(m_backend.requests().isEmpty());

        // A registration meanwhile is a ceremony of its own and gets its own answer.
        m_approval->setStanding({});
        QCOMPARE(registerAccount(QStringLiteral("alan@example.com")).username, QStringLiteral("alan@example.com"));
        QVERIFY(!first.done);

        // Closing the service fails the ceremony still waiting instead of leaving it for ever.
        WebAuthnService::resetShared();
        QTRY_VERIFY(first.done);
        QCOMPARE(summary(first.error), QStringLiteral("WebAuthnError.0 > PasskeyError.1004"));
        QCOMPARE(m_approval->withdrawals(), 1);
    }

    void silentApprovalTimesOut()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        m_approval->clear();
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        PasskeyAuthorizationController::setTimeout(std::chrono::milliseconds(200));
        Console::Capture console;
        const std::exception_ptr error = failureOf([&] { login(); });
        QCOMPARE(summary(error), QStringLiteral("WebAuthnError.0 > PasskeyError.1006"));
        QVERIFY(console.contains(QStringLiteral("ASAuthorization error: The passkey request timed out.")));
        QCOMPARE(m_approval->withdrawals(), 1);
        QCOMPARE(requestCount(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish")), 0);
    }
};

DOVERAZ_TEST_MAIN(tst_WebAuthnService)
#include "tst_WebAuthnService.moc"
