#pragma once

#include "Platform/Foundation/CancellationToken.h"
#include "Platform/Passkeys/PasskeyApproval.h"
#include "Platform/Passkeys/PasskeyAuthorization.h"
#include "Platform/Passkeys/PasskeyError.h"
#include "Platform/Passkeys/PasskeyRequest.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QWidget;

namespace doveraz {

class PasskeyAuthorizationController;

// Gives the window a controller presents its question over.
class PasskeyPresentationContextProviding
{
public:
    virtual ~PasskeyPresentationContextProviding() = default;
    virtual QWidget *presentationAnchor(PasskeyAuthorizationController *controller) = 0;
};

// Runs one passkey request: checks that the caller may act for the relying
// party (RelyingPartyCheck), whose canonical spelling the request then goes
// on with, and, for a registration, that it accepts an ES256 key; asks for approval over the presentation anchor (a chooser when several
// saved passkeys fit), then lets the authenticator create or use the passkey.
// Ends exactly once, with didCompleteWithAuthorization or didCompleteWithError,
// on the GUI thread and never inside performRequests(). A refused request ends
// with PasskeyError failed naming the reason, before anyone is asked; one the
// user does not answer within timeout() with timedOut; one the keyring fails
// (locked among others) with PasskeyError::keyringFailure. Once approved, the
// request waits for the keyring as long as the keyring itself waits. The
// anchor's destruction ends the request (failed); so does destroying the
// controller, silently. A request that ended stores no passkey.
class PasskeyAuthorizationController : public QObject
{
    Q_OBJECT

public:
    explicit PasskeyAuthorizationController(PasskeyRequest request, QObject *parent = nullptr);
    ~PasskeyAuthorizationController() override;

    const PasskeyRequest &request() const { return m_request; }

    void setPresentationContextProvider(PasskeyPresentationContextProviding *provider) { m_provider = provider; }
    // Once; later calls are ignored.
    void performRequests();

    // How long a request may wait for the user; set before performRequests().
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(120);
    std::chrono::milliseconds timeout() const { return m_timeout; }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

signals:
    void didCompleteWithAuthorization(const doveraz::PasskeyAuthorization &authorization);
    void didCompleteWithError(const doveraz::PasskeyError &error);

private:
    QCoro::Task<> ask();
    void onAnswer(const PasskeyApprovalAnswer &answer);
    QCoro::Task<> complete(PasskeyApprovalAnswer answer);
    void finish(const PasskeyAuthorization &authorization);
    void fail(const PasskeyError &error);
    void failWith(const std::exception_ptr &error);
    bool settle();

    PasskeyRequest m_request;
    PasskeyPresentationContextProviding *m_provider = nullptr;
    std::shared_ptr<PasskeyApproval> m_approval;
    PlatformPasskeyAuthenticator m_authenticator;
    QList<PlatformPasskeyAuthenticator::Account> m_accounts;
    PasskeyApproval::Withdraw m_withdraw;
    // Cancelled when the request ends: the authenticator stores nothing for it after that.
    CancellationToken m_cancellation;
    QTimer m_timer;
    std::chrono::milliseconds m_timeout = defaultTimeout;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace doveraz
