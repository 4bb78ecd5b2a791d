#pragma once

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

// Runs one passkey request: asks for approval over the presentation anchor
// (a chooser when several saved passkeys fit), then lets the authenticator
// create or use the passkey. Ends exactly once, with didCompleteWithAuthorization
// or didCompleteWithError, on the GUI thread and never inside performRequests();
// a request that gets no answer within timeout() ends with PasskeyError timedOut.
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

    // How long a request may wait for the user: 120 s unless tests shorten it.
    static std::chrono::milliseconds timeout();
    static void setTimeout(std::chrono::milliseconds timeout);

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
    QTimer m_timer;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace doveraz
