// One request through the controller: the answer comes from the event loop,
// exactly once, and a request nobody answers ends at the time limit.

#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Passkeys/PasskeyAuthorizationController.h"
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QWidget>

using namespace doveraz;
using Reply = ScriptedPasskeyApproval::Reply;

namespace {

class FixedAnchor : public PasskeyPresentationContextProviding
{
public:
    QWidget window;
    QWidget *presentationAnchor(PasskeyAuthorizationController *) override { return &window; }
};

PasskeyRequest registration()
{
    return PasskeyRegistrationRequest{QStringLiteral("localhost"), QByteArray("c"), QStringLiteral("ada@example.com"), QByteArray("u")};
}

PasskeyRequest assertion()
{
    return PasskeyAssertionRequest{QStringLiteral("localhost"), QByteArray("c")};
}

} // namespace

class tst_PasskeyAuthorizationController : public QObject
{
    Q_OBJECT

    std::shared_ptr<ScriptedPasskeyApproval> m_approval = std::make_shared<ScriptedPasskeyApproval>();
    FixedAnchor m_anchor;

private slots:
    void initTestCase() { PasskeyApproval::setShared(m_approval); }
    void cleanupTestCase() { PasskeyApproval::setShared(nullptr); }

    void init()
    {
        m_approval->clear();
        CredentialStore::setShared(std::make_shared<InMemoryCredentialStore>());
        PasskeyAuthorizationController::setTimeout(std::chrono::seconds(120));
    }

    void answersFromTheEventLoopOnce()
    {
        PasskeyAuthorizationController controller(registration());
        controller.setPresentationContextProvider(&m_anchor);
        QSignalSpy done(&controller, &PasskeyAuthorizationController::didCompleteWithAuthorization);
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        controller.performRequests();
        controller.performRequests();   // ignored
        QCOMPARE(done.size(), 0);       // never inside the call
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(m_approval->requests().size(), 1);
        QCOMPARE(m_approval->requests().at(0).anchor.data(), &m_anchor.window);
        const auto authorization = done.at(0).at(0).value<PasskeyAuthorization>();
        QVERIFY(std::holds_alternative<PasskeyRegistrationCredential>(authorization.credential));
    }

    void noSavedPasskeyAsksNobody()
    {
        PasskeyAuthorizationController controller(assertion());
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        controller.performRequests();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).value<PasskeyError>().code(), int(PasskeyError::notHandled));
        QVERIFY(m_approval->requests().isEmpty());
    }

    void unansweredRequestTimesOut()
    {
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        PasskeyAuthorizationController::setTimeout(std::chrono::milliseconds(100));
        PasskeyAuthorizationController controller(registration());
        QSignalSpy failed(&controller, &PasskeyAuthorizationController::didCompleteWithError);
        QSignalSpy done(&controller, &PasskeyAuthorizationController::didCompleteWithAuthorization);
        controller.performRequests();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).value<PasskeyError>().code(), int(PasskeyError::timedOut));
        QCOMPARE(m_approval->withdrawals(), 1);
        QCOMPARE(done.size(), 0);
    }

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

DOVERAZ_TEST_MAIN(tst_PasskeyAuthorizationController)
#include "tst_PasskeyAuthorizationController.moc"
