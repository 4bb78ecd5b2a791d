#pragma once

#include "Doveraz/Account/CurrentUser.h"
#include "Doveraz/Account/UserAuthResponse.h"
#include "Doveraz/Account/UserRegistrationData.h"
#include "Doveraz/App/HTTPMethod.h"
#include "Doveraz/App/WebService.h"
#include "Platform/Passkeys/PasskeyAuthorization.h"
#include "Platform/Passkeys/PasskeyAuthorizationController.h"
#include "Platform/Passkeys/PasskeyError.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace doveraz {

// The account service: the signed-in user, sign-out and the two passkey
// ceremonies against the backend, through WebService. Used on the GUI thread.
//
// A ceremony is begin request → passkey authenticator → finish request →
// session token stored → the user. Each kind has one slot: a ceremony started
// while one of its kind runs fails at once (authorizationFailed, nothing sent),
// and an answer of the authenticator goes to the ceremony whose request it
// answers. Destroying the service fails the ceremonies still waiting, so none
// waits for ever. Passkey requests carry a password or a credential: they go
// only where TransportSecurity lets credentials go.
class WebAuthnService : public QObject, public PasskeyPresentationContextProviding
{
    Q_OBJECT

public:
    // Made on first use; its base URL is the "backendBaseURL" setting of that moment.
    static WebAuthnService &shared();
    // Tests only: the next shared() makes a new instance (to read a new base URL).
    static void resetShared();

    WebAuthnService();
    ~WebAuthnService() override;

    const QString &baseURL() const { return m_baseURL; }
    QWidget *anchor() const { return m_anchor; }

    // GET /users/me. Throws what WebService throws (NetworkError invalidURL
    // for an unusable base URL).
    QCoro::Task<CurrentUser> fetchCurrentUser();
    // POST /users/logout, then removes the stored session token whatever the
    // backend said, or when it has not answered within logoutTimeLimit().
    // Never throws.
    QCoro::Task<> logout();
    // 5 s unless set otherwise.
    std::chrono::milliseconds logoutTimeLimit() const { return m_logoutTimeLimit; }
    void setLogoutTimeLimit(std::chrono::milliseconds limit) { m_logoutTimeLimit = limit; }
    // How long each passkey request waits for the user (the authenticator's
    // default unless set otherwise).
    std::chrono::milliseconds passkeyTimeout() const { return m_passkeyTimeout; }
    void setPasskeyTimeout(std::chrono::milliseconds timeout) { m_passkeyTimeout = timeout; }

    // Creates the account and its passkey ("register" is a C++ keyword).
    // Throws WebAuthnError, the backend client's error of the finish request
    // unchanged, or the credential store's error (CredentialStoreError) when
    // the keyring cannot be read or written, a locked one among them.
    // A finish the backend answers with an error status takes the new passkey
    // out of the keyring again; one with no answer (or a gateway's 502, 504)
    // keeps it, as the backend may have taken it. An earlier passkey of the
    // same user handle is replaced only once the finish is accepted.
    QCoro::Task<CurrentUser> registerUser(UserRegistrationData user, QWidget *anchor);
    // Signs in with a saved passkey; throws as registerUser.
    QCoro::Task<CurrentUser> login(QWidget *anchor);

    // The authenticator's answers (the controller's delegate callbacks).
    void authorizationControllerDidComplete(PasskeyAuthorizationController *controller,
                                            const PasskeyAuthorization &authorization);
    void authorizationControllerDidFail(PasskeyAuthorizationController *controller, const PasskeyError &error);

    // The window a ceremony's question is shown over: the ceremony's anchor,
    // else the active window, else the first window, else a new one. The
    // anchor's destruction ends the ceremony.
    QWidget *presentationAnchor(PasskeyAuthorizationController *controller) override;

private:
    // The pending ceremony's resumption handle: resumed exactly once, with the
    // authorization or an error.
    class Continuation
    {
    public:
        // What the ceremony co_awaits. A small proxy: GCC 12 may copy an
        // awaiter, and a copy of the handle itself would never be resumed.
        struct Awaiter
        {
            Continuation *continuation;

            bool await_ready() const noexcept { return continuation->isResumed(); }
            void await_suspend(std::coroutine_handle<> handle) noexcept { continuation->m_handle = handle; }
            PasskeyAuthorization await_resume() { return continuation->take(); }
        };

        explicit Continuation(PasskeyAuthorizationController *controller) : m_controller(controller) {}
        Continuation(const Continuation &) = delete;
        Continuation &operator=(const Continuation &) = delete;

        Awaiter awaiter() { return Awaiter{this}; }
        PasskeyAuthorizationController *controller() const { return m_controller; }
        void resume(PasskeyAuthorization authorization);
        void resume(std::exception_ptr error);

    private:
        bool isResumed() const { return m_result.has_value() || m_error; }
        PasskeyAuthorization take();
        void wake();

        PasskeyAuthorizationController *m_controller;
        std::optional<PasskeyAuthorization> m_result;
        std::exception_ptr m_error;
        std::coroutine_handle<> m_handle;
    };

    // Hands the request to the authenticator and waits for its answer.
    QCoro::Task<PasskeyAuthorization> performAuthorization(PasskeyRequest request, Continuation *&slot);
    // The begin request; any failure is networkError carrying the client's error.
    template<typename Options>
    QCoro::Task<Options> begin(QString path, HTTPMethod method, WebService::Body body);
    // The finish request; the backend client's errors pass unchanged.
    QCoro::Task<UserAuthResponse> finishRequest(QString path, WebService::Body body);
    // The reply's token written; gives the user.
    QCoro::Task<CurrentUser> startSession(UserAuthResponse reply);
    QUrl passkeyURL(const QString &path) const;
    void resumeWithAuthorization(PasskeyAuthorizationController *controller, const PasskeyAuthorization &authorization);
    void resumeWithError(PasskeyAuthorizationController *controller, std::exception_ptr error);

    Continuation *m_registrationContinuation = nullptr;
    Continuation *m_authenticationContinuation = nullptr;
    bool m_registrationRunning = false;
    bool m_authenticationRunning = false;
    QPointer<QWidget> m_anchor;
    std::unique_ptr<QWidget> m_fallbackWindow;
    QString m_baseURL;
    std::chrono::milliseconds m_logoutTimeLimit = std::chrono::seconds(5);
    std::chrono::milliseconds m_passkeyTimeout = PasskeyAuthorizationController::defaultTimeout;
};

} // namespace doveraz
