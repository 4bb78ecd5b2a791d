// One request through the controller: the answer comes from the event loop,
// exactly once; a request nobody answers ends at the time limit, one the
// authenticator may not take ends before anyone is asked, and an approved one
// waits for the keyring as long as the keyring takes.

#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Passkeys/PasskeyAuthorizationController.h"
#include "Platform/Passkeys/PasskeyCrypto.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include "GatedCredentialStore.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

using namespace doveraz;
using namespace doveraz::test;
using Reply = ScriptedPasskeyApproval::Reply;

namespace {

// Hands out a window that lives as long as the provider itself, for tests in which the anchor must
// not vanish while a request runs.
class FixedAnchor : public PasskeyPresentationContextProviding
{
public:
    QWidget window;
    QWidget *presentationAnchor(PasskeyAuthorizationController *) override { return &window; }
};

// Points at a window that the test owns and may delete while the request is still running.
class WindowAnchor : public PasskeyPresentationContextProviding
{
public:
    explicit WindowAnchor(QWidget *window) : m_window(window) {}
    QWidget *presentationAnchor(PasskeyAuthorizationController *) override { return m_window; }

private:
    // QPointer turns null when the widget is destroyed, so a later presentationAnchor() returns
    // null instead of a dangling pointer.
    QPointer<QWidget> m_window;
};

// The backend the requests come through: on this computer, so "localhost" may be asked for.
const QUrl loopbackBackend(QStringLiteral("http://127.0.0.1:8080"));

// The defaults form a pair the controller accepts, "localhost" asked for by a loopback backend. A
// test that needs a refusal or an odd spelling replaces one or both.
PasskeyRegistrationRequest registration(const QString &relyingParty = QStringLiteral("localhost"),
                                        const QUrl &caller = loopbackBackend)
{
    return {relyingParty, QByteArray("c"), QStringLiteral("ada@example.com"), QByteArray("u"), caller};
}

// Uses the same relying party and caller as the defaults of registration(), so the request passes
// the relying-party check and its result depends on which passkeys are saved.
PasskeyRequest assertion()
{
    return PasskeyAssertionRequest{QStringLiteral("localhost"), QByteArray("c"), loopbackBackend};
}

} // namespace

class tst_PasskeyAuthorizationController : public QObject
{
    Q_OBJECT

    std::shared_ptr<ScriptedPasskeyApproval> m_approval = std::make_shared<ScriptedPasskeyApproval>();
    // A member, so it outlives the controllers, which are locals of the tests and receive its
    // address.
    FixedAnchor m_anchor;

private slots:
    // The shared approval is process-wide. The test keeps its own pointer to the same object, to
    // script replies and to read back what was asked.
    void initTestCase() { PasskeyApproval::setShared(m_approval); }
    void cleanupTestCase() { PasskeyApproval::setShared(nullptr); }

    // The approval object serves all the tests, so replies, recorded requests and withdrawals must
    // be wiped for the exact counts below to hold.
    void init()
    {
        m_approval->clear();
        // A new empty store for each test and each data row: passkeys made by one must not be
        // found by the next, and noSavedPasskeyAsksNobody() depends on finding none.
        CredentialStore::setShared(std::make_shared<InMemoryCredentialStore>());
    }

    void answersFromTheEventLoopOnce()
    {
        PasskeyAuthorizationController controller(registration());
        controller.setPresentationContextProvider(&m_anchor);
        // Both spies are connected before performRequests(), so an answer given inside the call
        // would be counted and caught by the check for zero.
        QSignalSpy done(&controller, &PasskeyAuthorizationController::didCompleteWithAuthorization);
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        controller.performRequests();
        controller.performRequests();   // ignored
        QCOMPARE(done.size(), 0);       // never inside the call
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(failed.size(), 0);
        // One recorded question shows that the second performRequests() did not ask the user
        // again, which the single answer alone would not prove.
        QCOMPARE(m_approval->requests().size(), 1);
        QCOMPARE(m_approval->requests().at(0).anchor.data(), &m_anchor.window);
        const auto authorization = done.at(0).at(0).value<PasskeyAuthorization>();
        QVERIFY(std::holds_alternative<PasskeyRegistrationCredential>(authorization.credential));
    }

    // The store is empty after init(), so the request ends as notHandled without a question. No
    // anchor is provided, and none is needed to get this far.
    void noSavedPasskeyAsksNobody()
    {
        PasskeyAuthorizationController controller(assertion());
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        controller.performRequests();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).value<PasskeyError>().code(), int(PasskeyError::notHandled));
        QVERIFY(m_approval->requests().isEmpty());
    }

    // The silent reply records the question but never answers it, so the time limit is what ends
    // the request. 100 ms is far below the five seconds QTRY_COMPARE waits by default.
    void unansweredRequestTimesOut()
    {
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        PasskeyAuthorizationController controller(registration());
        controller.setTimeout(std::chrono::milliseconds(100));
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        QSignalSpy done(&controller, &PasskeyAuthorizationController::didCompleteWithAuthorization);
        controller.performRequests();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).value<PasskeyError>().code(), int(PasskeyError::timedOut));
        // Running out of time must also take the open question back from the user, once.
        QCOMPARE(m_approval->withdrawals(), 1);
        QCOMPARE(done.size(), 0);
    }

    void refusedBeforeAnyoneIsAsked_data()
    {
        QTest::addColumn<QString>("relyingParty");
        QTest::addColumn<QUrl>("caller");
        // All rows end with the same error code, so the message is what tells which check refused
        // the request.
        QTest::addColumn<QString>("reason");   // a part of the error's message
        const QUrl backend(QStringLiteral("https://api.doveraz.example"));
        QTest::newRow("another service's relying party") << "bank.example" << backend << "neither the backend's host";
        // "example" is a suffix of the host api.doveraz.example, so a plain suffix comparison
        // would accept it. It has to be refused for being a public suffix.
        QTest::newRow("a public suffix") << "example" << backend << "is a public suffix";
        QTest::newRow("localhost from a backend elsewhere") << "localhost" << backend << "only from a backend on this computer";
        QTest::newRow("another IP address") << "127.0.0.2" << loopbackBackend << "neither the backend's host";
    }

    void refusedBeforeAnyoneIsAsked()
    {
        QFETCH(QString, relyingParty);
        QFETCH(QUrl, caller);
        QFETCH(QString, reason);
        PasskeyRegistrationRequest request = registration(relyingParty, caller);
        PasskeyAuthorizationController controller(request);
        controller.setPresentationContextProvider(&m_anchor);
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        controller.performRequests();
        QTRY_COMPARE(failed.size(), 1);
        const auto error = failed.at(0).at(0).value<PasskeyError>();
        QCOMPARE(error.code(), int(PasskeyError::failed));
        QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
        QVERIFY(m_approval->requests().isEmpty());
        // A refused request must leave no item behind under the name it asked for.
        QVERIFY(test::waitFor(CredentialStore::shared()->read(PlatformPasskeyAuthenticator::storeKey(relyingParty))) == std::nullopt);
    }

    // However the backend spells its relying party, the passkey is kept and
    // signed under the spelling the check compared, and found again by it.
    void canonicalSpellingIsSignedFor_data()
    {
        QTest::addColumn<QString>("relyingParty");
        QTest::addColumn<QUrl>("caller");
        QTest::addColumn<QString>("canonical");
        // The last part of a shortened address fills the remaining bytes, so 127.1 means
        // 127.0.0.1.
        QTest::newRow("a shortened address") << "127.1" << loopbackBackend << "127.0.0.1";
        QTest::newRow("an address in hexadecimal") << "0x7f.0.0.1" << loopbackBackend << "127.0.0.1";
        QTest::newRow("an address as one number") << "2130706433" << loopbackBackend << "127.0.0.1";
        // The caller changes with this row, because the address is compared with the backend's own
        // host and ::1 does not equal 127.0.0.1.
        QTest::newRow("an IPv6 address spelt out") << "0:0:0:0:0:0:0:1" << QUrl(QStringLiteral("http://[::1]:8080")) << "::1";
        // Capitals and the closing dot both go. The result is a parent domain of the backend's
        // host, which is allowed, unlike a public suffix.
        QTest::newRow("a name in capitals, fully qualified") << "Doveraz.Example." << QUrl(QStringLiteral("https://api.doveraz.example"))
                                                             << "doveraz.example";
        QTest::newRow("localhost, fully qualified") << "localhost." << loopbackBackend << "localhost";
    }

    void canonicalSpellingIsSignedFor()
    {
        QFETCH(QString, relyingParty);
        QFETCH(QUrl, caller);
        QFETCH(QString, canonical);
        // Runs one request to its end and returns the authorization. The controller lives on this
        // stack frame while qWaitFor spins the event loop. A failure stops the process through
        // qFatal, since QVERIFY's bare return does not fit a lambda that returns a value.
        const auto authorize = [this](PasskeyRequest request) {
            PasskeyAuthorizationController controller(std::move(request));
            controller.setPresentationContextProvider(&m_anchor);
            QSignalSpy done(&controller, &PasskeyAuthorizationController::didCompleteWithAuthorization);
            QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
            controller.performRequests();
            // Waits for either signal, so an error is reported at once with its description
            // instead of after the full wait.
            if (!QTest::qWaitFor([&] { return done.size() + failed.size() > 0; }) || failed.size() > 0)
                qFatal("not authorized: %s", failed.isEmpty() ? "no answer" : qPrintable(failed.at(0).at(0).value<PasskeyError>().description()));
            return done.at(0).at(0).value<PasskeyAuthorization>();
        };
        const auto created = std::get<PasskeyRegistrationCredential>(authorize(registration(relyingParty, caller)).credential);
        QCOMPARE(m_approval->requests().at(0).relyingParty, canonical);
        QCOMPARE(parseJson(created.rawClientDataJSON).at("origin"), Json("https://" + canonical.toStdString()));
        // Looked up by the canonical spelling, which shows the name the passkey was stored under.
        const auto accounts = test::waitFor(PlatformPasskeyAuthenticator().accounts(canonical));
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.at(0).credentialID, created.credentialID);

        // Signs in with the backend's own spelling again, which must lead to the item stored under
        // the canonical one.
        const auto signedIn = std::get<PasskeyAssertionCredential>(
            authorize(PasskeyAssertionRequest{relyingParty, QByteArray("c"), caller}).credential);
        QCOMPARE(signedIn.credentialID, created.credentialID);
        // Authenticator data begins with the 32-byte SHA-256 of the relying party's name, so this
        // shows which spelling was signed.
        QCOMPARE(signedIn.rawAuthenticatorData.left(32), passkeys::sha256(canonical.toUtf8()));
    }

    // The time limit is the user's: once they approve, the keyring may take
    // longer (its unlock prompt) and the passkey is still made.
    void approvedRequestOutlivesTheTimeLimit()
    {
        auto keyring = std::make_shared<GatedCredentialStore>(CredentialStore::shared(), QStringLiteral("passkeys."));
        // Reads are held as well, so the request stops at its first use of the passkeys item,
        // whichever kind of operation that is.
        keyring->setGate(GatedCredentialStore::Gate::everything);
        CredentialStore::setShared(keyring);
        // Must be long enough for the request to reach the keyring before it runs out. The gate
        // opens at twice this, 1000 ms, counted from when the operation was seen waiting.
        const std::chrono::milliseconds limit(500);
        PasskeyAuthorizationController controller(registration());
        controller.setTimeout(limit);
        controller.setPresentationContextProvider(&m_anchor);
        QSignalSpy done(&controller, &PasskeyAuthorizationController::didCompleteWithAuthorization);
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        controller.performRequests();
        QTRY_COMPARE(keyring->held(), 1);   // approved; the keyring is asked

        // Answered after the limit: a running limit would have fired first.
        QTimer::singleShot(2 * limit, [keyring] { keyring->open(); });
        // The sum ends the wait on either signal, so a time limit that still fired shows up as a
        // failure in the next line.
        QTRY_COMPARE(done.size() + failed.size(), 1);
        QCOMPARE(failed.size(), 0);
        // The gate is open by now, so this read passes straight through. It shows that the passkey
        // was saved and not merely reported.
        QCOMPARE(test::waitFor(PlatformPasskeyAuthenticator(keyring).accounts(QStringLiteral("localhost"))).size(), 1);
    }

    void closedAnchorEndsTheRequest()
    {
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        auto *window = new QWidget;
        WindowAnchor anchor{window};
        PasskeyAuthorizationController controller(registration());
        controller.setPresentationContextProvider(&anchor);
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        controller.performRequests();
        // The question must be open before the window goes, otherwise there would be nothing to
        // withdraw.
        QTRY_COMPARE(m_approval->requests().size(), 1);
        delete window;
        // Compared without waiting: the error has to arrive while the window is being destroyed,
        // not on a later turn of the event loop.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).value<PasskeyError>().code(), int(PasskeyError::failed));
        QCOMPARE(m_approval->withdrawals(), 1);
    }

    // The inner block ends the controller's life while its question is still open. The count is
    // read right after, with no event loop in between, so the withdrawal has to come from the
    // destruction itself.
    void destroyedControllerWithdrawsItsQuestion()
    {
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        {
            PasskeyAuthorizationController controller(registration());
            controller.performRequests();
            QTRY_COMPARE(m_approval->requests().size(), 1);
        }
        QCOMPARE(m_approval->withdrawals(), 1);
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class, as the
// next line does.
DOVERAZ_TEST_MAIN(tst_PasskeyAuthorizationController)
#include "tst_PasskeyAuthorizationController.moc"
