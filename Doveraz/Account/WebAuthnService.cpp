#include "Doveraz/Account/WebAuthnService.h"

#include "Doveraz/Account/AuthenticationCredentialDTO.h"
#include "Doveraz/Account/RegistrationCredentialDTO.h"
#include "Doveraz/Account/UserAuthResponse.h"
#include "Doveraz/Account/WebAuthnCreateResponse.h"
#include "Doveraz/Account/WebAuthnError.h"
#include "Doveraz/Account/WebAuthnRequestResponse.h"
#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/WebService.h"
#include "Platform/Foundation/Base64URL.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/CredentialStoreError.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Network/TransportSecurity.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"
#include "Platform/Passkeys/RelyingPartyCheck.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <memory>

namespace doveraz {

namespace {

const QString authTokenKey = QStringLiteral("authToken");

std::unique_ptr<WebAuthnService> &sharedInstance()
{
    static std::unique_ptr<WebAuthnService> instance;
    return instance;
}

std::exception_ptr platformFailure(const QString &reason)
{
    return std::make_exception_ptr(PasskeyError::failure(reason));
}

// Marks a ceremony of one kind as running for as long as it lives.
class RunningCeremony
{
public:
    RunningCeremony(WebAuthnService *service, bool &flag)
        : m_service(service)
        , m_flag(&flag)
    {
        *m_flag = true;
    }
    ~RunningCeremony()
    {
        if (m_service)
            *m_flag = false;
    }
    RunningCeremony(const RunningCeremony &) = delete;
    RunningCeremony &operator=(const RunningCeremony &) = delete;

private:
    QPointer<WebAuthnService> m_service;
    bool *m_flag;
};

// Whether the backend answered a request and did not take it. A gateway's
// 502 or 504 says nothing of what the backend behind it did.
bool refusedByTheBackend(const std::exception_ptr &error)
{
    std::optional<int> status;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError &networkError) {
        if (networkError.kind() == NetworkError::Kind::invalidResponse)
            status = networkError.statusCode();
    } catch (const TransportError &transportError) {
        status = transportError.replyStatus();
    } catch (...) {
        // Anything else (the keyring, a cancel) carries no status: not a refusal.
    }
    return status && (*status < 200 || *status > 299) && *status != 502 && *status != 504;
}

QCoro::Task<> forgetPasskey(QString relyingParty, QByteArray credentialID)
{
    try {
        co_await PlatformPasskeyAuthenticator().removeCredential(relyingParty, credentialID);
    } catch (...) {
        // The registration's own failure is what the caller hears of.
        Console::line(QStringLiteral("⚠️ Failed to remove the refused passkey: ") + describe(std::current_exception()));
    }
}

QCoro::Task<> settleReplacedPasskeys(QString relyingParty, QByteArray credentialID)
{
    try {
        co_await PlatformPasskeyAuthenticator().confirmCredential(relyingParty, credentialID);
    } catch (...) {
        // The new passkey works; the old one left beside it does no harm.
        Console::line(QStringLiteral("⚠️ Failed to remove the replaced passkey: ") + describe(std::current_exception()));
    }
}

void throwIfGone(const QPointer<WebAuthnService> &self)
{
    if (!self)
        throw WebAuthnError::authorizationFailed(platformFailure(QStringLiteral("the passkey service was closed")));
}

} // namespace

WebAuthnService &WebAuthnService::shared()
{
    auto &instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<WebAuthnService>();
    return *instance;
}

void WebAuthnService::resetShared()
{
    sharedInstance().reset();
}

WebAuthnService::WebAuthnService()
    : m_baseURL(BackendURL::baseURL())
{
}

WebAuthnService::~WebAuthnService()
{
    // No ceremony is left waiting for an answer that can no longer come.
    const std::exception_ptr closed = platformFailure(QStringLiteral("the passkey service was closed"));
    for (Continuation **slot : {&m_registrationContinuation, &m_authenticationContinuation}) {
        if (Continuation *continuation = std::exchange(*slot, nullptr))
            continuation->resume(std::make_exception_ptr(WebAuthnError::authorizationFailed(closed)));
    }
}

QCoro::Task<CurrentUser> WebAuthnService::fetchCurrentUser()
{
    const QUrl url = BackendURL::appendingPath(m_baseURL, QStringLiteral("/users/me"));
    co_return co_await WebService::shared().request<CurrentUser>(url, HTTPMethod::GET);
}

QCoro::Task<> WebAuthnService::logout()
{
    try {
        // The backend hears of it first, while the request still carries the
        // token; a backend that does not answer keeps nobody signed in.
        const QUrl url = BackendURL::appendingPath(m_baseURL, QStringLiteral("/users/logout"));
        const std::chrono::milliseconds limit = m_logoutTimeLimit;
        co_await WebService::shared().request<QString>(url, HTTPMethod::POST, limit);
    } catch (...) {
        // Signing out locally does not depend on the backend's answer.
    }
    try {
        const std::shared_ptr<CredentialStore> store = CredentialStore::shared();
        co_await store->remove(authTokenKey);
    } catch (...) {
        // The user is signed out in this window anyway; say why the next
        // start may still find the session.
        Console::line(QStringLiteral("⚠️ Failed to remove the session token: ") + describe(std::current_exception()));
    }
}

// Also the service the authenticator checks the relying party against: the
// address the requests go to, not the setting's raw text.
QUrl WebAuthnService::passkeyURL(const QString &path) const
{
    // The begin request of a registration carries the password, the finish
    // requests a credential: never over plain http to another machine.
    const QUrl url = BackendURL::appendingPath(m_baseURL, path);
    TransportSecurity::requireCredentialsAllowed(url);
    return url;
}

QCoro::Task<CurrentUser> WebAuthnService::registerUser(UserRegistrationData user, QWidget *anchor)
{
    // Refused before it takes the anchor: the waiting ceremony keeps its window.
    if (m_registrationRunning)
        throw WebAuthnError::authorizationFailed(platformFailure(QStringLiteral("a passkey registration is already waiting")));
    m_anchor = anchor;
    QPointer<WebAuthnService> self(this);
    const RunningCeremony running(this, m_registrationRunning);

    const WebService::Body beginBody = user;
    const QString beginPath = QStringLiteral("/users/webauthn/register/begin");
    const WebAuthnCreateResponse options = co_await begin<WebAuthnCreateResponse>(beginPath, HTTPMethod::POST, beginBody);
    throwIfGone(self);

    // A bad challenge stops the ceremony before the user id is looked at.
    const std::optional<QByteArray> challenge = decodeBase64URL(options.publicKey.challenge);
    if (!challenge)
        throw WebAuthnError::invalidChallenge();
    const std::optional<QByteArray> userID = decodeBase64URL(options.publicKey.user.id);
    if (!userID)
        throw WebAuthnError::invalidChallenge();

    // pubKeyCredParams is read and not used: the authenticator makes the one
    // kind of key it makes, and a relying party that takes no such key
    // refuses the finish, which takes the new passkey back.
    const PasskeyRegistrationRequest request{options.publicKey.rp.id, *challenge, options.publicKey.user.name, *userID,
                                             passkeyURL(beginPath)};
    const PasskeyAuthorization authorization = co_await performAuthorization(request, m_registrationContinuation);
    throwIfGone(self);

    const auto *credential = std::get_if<PasskeyRegistrationCredential>(&authorization.credential);
    if (!credential)
        throw WebAuthnError::unknown();
    if (!credential->rawAttestationObject)
        throw WebAuthnError::encodingError();

    RegistrationCredentialDTO finish;
    finish.id = encodeBase64URL(credential->credentialID);
    finish.rawId = finish.id;
    finish.response.clientDataJSON = encodeBase64URL(credential->rawClientDataJSON);
    finish.response.attestationObject = encodeBase64URL(*credential->rawAttestationObject);

    const WebService::Body finishBody = finish;
    const QString relyingParty = RelyingPartyCheck::canonicalHost(options.publicKey.rp.id);
    std::optional<UserAuthResponse> reply;
    std::exception_ptr failure;
    try {
        reply = co_await finishRequest(QStringLiteral("/users/webauthn/register/finish"), finishBody);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A passkey the backend refused would be offered at every sign-in and
        // refused there; one whose answer never came may be the account's
        // only one. An earlier passkey it was to replace is still saved.
        if (refusedByTheBackend(failure))
            co_await forgetPasskey(relyingParty, credential->credentialID);
        std::rethrow_exception(failure);
    }
    // Taken: it now replaces an earlier passkey of the same user handle.
    co_await settleReplacedPasskeys(relyingParty, credential->credentialID);
    co_return co_await startSession(*reply);
}

QCoro::Task<CurrentUser> WebAuthnService::login(QWidget *anchor)
{
    if (m_authenticationRunning)
        throw WebAuthnError::authorizationFailed(platformFailure(QStringLiteral("a passkey sign-in is already waiting")));
    m_anchor = anchor;
    QPointer<WebAuthnService> self(this);
    const RunningCeremony running(this, m_authenticationRunning);

    const WebService::Body noBody;
    const QString beginPath = QStringLiteral("/users/webauthn/login/begin");
    const WebAuthnRequestResponse options = co_await begin<WebAuthnRequestResponse>(beginPath, HTTPMethod::GET, noBody);
    throwIfGone(self);

    const std::optional<QByteArray> challenge = decodeBase64URL(options.publicKey.challenge);
    if (!challenge)
        throw WebAuthnError::invalidChallenge();

    // allowCredentials is not passed on: any passkey of the relying party may
    // answer. The authenticator takes "localhost" only from a backend on this computer.
    const PasskeyAssertionRequest request{options.publicKey.rpId.value_or(QStringLiteral("localhost")), *challenge, passkeyURL(beginPath)};
    const PasskeyAuthorization authorization = co_await performAuthorization(request, m_authenticationContinuation);
    throwIfGone(self);

    const auto *assertion = std::get_if<PasskeyAssertionCredential>(&authorization.credential);
    if (!assertion)
        throw WebAuthnError::unknown();
    // The backend cannot check an assertion without both: nothing is sent.
    if (assertion->rawAuthenticatorData.isEmpty() || assertion->signature.isEmpty())
        throw WebAuthnError::encodingError();

    AuthenticationCredentialDTO finish;
    finish.id = encodeBase64URL(assertion->credentialID);
    finish.rawId = finish.id;
    finish.response.clientDataJSON = encodeBase64URL(assertion->rawClientDataJSON);
    finish.response.authenticatorData = encodeBase64URL(assertion->rawAuthenticatorData);
    finish.response.signature = encodeBase64URL(assertion->signature);
    if (assertion->userID)
        finish.response.userHandle = encodeBase64URL(*assertion->userID);

    const WebService::Body finishBody = finish;
    const UserAuthResponse reply = co_await finishRequest(QStringLiteral("/users/webauthn/login/finish"), finishBody);
    co_return co_await startSession(reply);
}

template<typename Options>
QCoro::Task<Options> WebAuthnService::begin(QString path, HTTPMethod method, WebService::Body body)
{
    try {
        const QUrl url = passkeyURL(path);
        co_return co_await WebService::shared().request<Options>(url, method, HTTPHeaders(), body);
    } catch (const CredentialStoreError &) {
        // The session token could not be read (a locked keyring): the
        // keyring's own error, not the backend's.
        throw;
    } catch (...) {
        throw WebAuthnError::networkError(std::current_exception());
    }
}

QCoro::Task<UserAuthResponse> WebAuthnService::finishRequest(QString path, WebService::Body body)
{
    // The backend client's errors pass unchanged here.
    const QUrl url = passkeyURL(path);
    co_return co_await WebService::shared().request<UserAuthResponse>(url, HTTPMethod::POST, HTTPHeaders(), body);
}

QCoro::Task<CurrentUser> WebAuthnService::startSession(UserAuthResponse reply)
{
    // A token that cannot be stored fails the ceremony: a signed-in screen
    // whose requests go without a token would be a lie.
    const std::shared_ptr<CredentialStore> store = CredentialStore::shared();
    co_await store->write(authTokenKey, reply.token);
    co_return reply.user;
}

QCoro::Task<PasskeyAuthorization> WebAuthnService::performAuthorization(PasskeyRequest request, Continuation *&slot)
{
    auto *controller = new PasskeyAuthorizationController(std::move(request), this);
    controller->setTimeout(m_passkeyTimeout);
    controller->setPresentationContextProvider(this);
    connect(controller, &PasskeyAuthorizationController::didCompleteWithAuthorization, this,
            [this, controller](const PasskeyAuthorization &authorization) {
                authorizationControllerDidComplete(controller, authorization);
            });
    connect(controller, &PasskeyAuthorizationController::didCompleteWithError, this,
            [this, controller](const PasskeyError &error) { authorizationControllerDidFail(controller, error); });

    Continuation continuation(controller);
    slot = &continuation;
    controller->performRequests();
    Continuation::Awaiter awaiter = continuation.awaiter();
    co_return co_await awaiter;
}

void WebAuthnService::authorizationControllerDidComplete(PasskeyAuthorizationController *controller,
                                                         const PasskeyAuthorization &authorization)
{
    Q_ASSERT(QThread::currentThread() == thread());
    resumeWithAuthorization(controller, authorization);
}

void WebAuthnService::authorizationControllerDidFail(PasskeyAuthorizationController *controller, const PasskeyError &error)
{
    Q_ASSERT(QThread::currentThread() == thread());
    Console::line(QStringLiteral("ASAuthorization error: ") + error.description());
    // A keyring that failed (a locked one) is told as itself, with its own
    // message, as when the session token cannot be stored.
    if (error.keyringError()) {
        resumeWithError(controller, error.keyringError());
        return;
    }
    resumeWithError(controller, std::make_exception_ptr(WebAuthnError::authorizationFailed(std::make_exception_ptr(error))));
}

// Answers go to the ceremony whose request they answer; one that no ceremony
// waits for changes nothing.
void WebAuthnService::resumeWithAuthorization(PasskeyAuthorizationController *controller,
                                              const PasskeyAuthorization &authorization)
{
    for (Continuation **slot : {&m_registrationContinuation, &m_authenticationContinuation}) {
        if (*slot && (*slot)->controller() == controller) {
            std::exchange(*slot, nullptr)->resume(authorization);
            controller->deleteLater();
            return;
        }
    }
}

void WebAuthnService::resumeWithError(PasskeyAuthorizationController *controller, std::exception_ptr error)
{
    for (Continuation **slot : {&m_registrationContinuation, &m_authenticationContinuation}) {
        if (*slot && (*slot)->controller() == controller) {
            std::exchange(*slot, nullptr)->resume(std::move(error));
            controller->deleteLater();
            return;
        }
    }
}

QWidget *WebAuthnService::presentationAnchor(PasskeyAuthorizationController *)
{
    if (m_anchor)
        return m_anchor;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isWindow() && window->isVisible())
            return window;
    }
    if (!m_fallbackWindow)
        m_fallbackWindow = std::make_unique<QWidget>();
    return m_fallbackWindow.get();
}

PasskeyAuthorization WebAuthnService::Continuation::take()
{
    if (m_error)
        std::rethrow_exception(m_error);
    return std::move(*m_result);
}

void WebAuthnService::Continuation::resume(PasskeyAuthorization authorization)
{
    m_result = std::move(authorization);
    wake();
}

void WebAuthnService::Continuation::resume(std::exception_ptr error)
{
    m_error = std::move(error);
    wake();
}

void WebAuthnService::Continuation::wake()
{
    // From the event loop: the ceremony goes on after the authenticator's
    // signal has returned, not inside it.
    if (const std::coroutine_handle<> handle = std::exchange(m_handle, nullptr))
        QTimer::singleShot(0, [handle] { handle.resume(); });
}

} // namespace doveraz
