/*
 * Drives one passkey request from check to result. performRequests() starts the clock and queues
 * ask(), which checks the relying party, gathers the accounts and puts the question; onAnswer()
 * takes the reply and, on approval, starts complete() to do the keyring work. Timeout, window
 * closure, errors and success compete to end the request, and settle() lets just the first
 * through. Code that resumes after a co_await must look at self and m_finished before going on.
 */
#include "Platform/Passkeys/PasskeyAuthorizationController.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Keychain/CredentialStoreError.h"
#include "Platform/Passkeys/RelyingPartyCheck.h"

#include <QPointer>
#include <QWidget>

namespace doveraz {

namespace {

// Compiles only while every request type in the variant has a member of this name.
QString relyingPartyOf(const PasskeyRequest &request)
{
    return std::visit([](const auto &r) { return r.relyingPartyIdentifier; }, request);
}

// Why the authenticator does not take the request: a relying party the caller
// may not act for.
std::optional<QString> refusalOf(const PasskeyRequest &request)
{
    const QUrl caller = std::visit([](const auto &r) { return r.caller; }, request);
    return RelyingPartyCheck::refusal(relyingPartyOf(request), caller);
}

} // namespace

PasskeyAuthorizationController::PasskeyAuthorizationController(PasskeyRequest request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_approval(PasskeyApproval::shared())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { fail(PasskeyError::timeout()); });
}

// Does not go through settle(), so no signal is emitted. The token stops pending authenticator
// work, and a question still open is taken back.
PasskeyAuthorizationController::~PasskeyAuthorizationController()
{
    m_cancellation.cancel();
    if (m_withdraw)
        m_withdraw();
}

void PasskeyAuthorizationController::performRequests()
{
    if (m_started)
        return;
    m_started = true;
    // The clock starts before the accounts are looked up, so that wait counts towards the timeout
    // as well as the user's.
    m_timer.start(m_timeout);
    // The answer never arrives inside this call: the work starts from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { startDetached(ask(), this, [this](std::exception_ptr error) { failWith(error); }); },
        Qt::QueuedConnection);
}

QCoro::Task<> PasskeyAuthorizationController::ask()
{
    // A QPointer in the coroutine's own frame turns null when the controller is destroyed, so it
    // can still be tested when this no longer can.
    QPointer<PasskeyAuthorizationController> self(this);
    if (const std::optional<QString> refusal = refusalOf(m_request)) {
        fail(PasskeyError::failure(*refusal));
        co_return;
    }
    // Every spelling of the relying party is the same one: one keyring item,
    // and the signatures are for the name the check compared.
    std::visit([](auto &r) { r.relyingPartyIdentifier = RelyingPartyCheck::canonicalHost(r.relyingPartyIdentifier); }, m_request);
    PasskeyApprovalRequest question;
    question.relyingParty = relyingPartyOf(m_request);
    // Without a provider the question has no anchor, and no window closure can end the request.
    question.anchor = m_provider ? m_provider->presentationAnchor(this) : nullptr;
    if (question.anchor) {
        // The question goes with its window, and so does the request.
        connect(question.anchor.data(), &QObject::destroyed, this,
                [this] { fail(PasskeyError::failure(QStringLiteral("the window it was asked over was closed"))); });
    }
    if (const auto *registration = std::get_if<PasskeyRegistrationRequest>(&m_request)) {
        question.kind = PasskeyApprovalRequest::Kind::registration;
        question.accounts = QStringList{registration->name};
    } else {
        question.kind = PasskeyApprovalRequest::Kind::assertion;
        QList<PlatformPasskeyAuthenticator::Account> accounts = co_await m_authenticator.accounts(question.relyingParty);
        // The timeout, the closed window or the destructor may have come during the wait. self is
        // tested first because m_finished belongs to the controller.
        if (!self || m_finished)
            co_return;
        if (accounts.isEmpty()) {
            fail(PasskeyError::noCredential(question.relyingParty));
            co_return;
        }
        // Names are appended in the order of m_accounts, so the index in the answer picks the
        // matching credential in complete(). Sorting or filtering only one of the two lists would
        // sign in with the wrong account.
        m_accounts = std::move(accounts);
        for (const auto &account : std::as_const(m_accounts))
            question.accounts.append(account.name);
    }
    // The callback holds the guarded pointer rather than this, so an answer that comes after the
    // controller's end is dropped.
    m_withdraw = m_approval->ask(question, [self](PasskeyApprovalAnswer answer) {
        if (self)
            self->onAnswer(answer);
    });
}

void PasskeyAuthorizationController::onAnswer(const PasskeyApprovalAnswer &answer)
{
    if (m_finished)
        return;
    // The question is already answered, so settle() must find nothing to withdraw.
    m_withdraw = nullptr;
    switch (answer.outcome) {
    case PasskeyApprovalAnswer::Outcome::cancelled:
        fail(PasskeyError::cancelledByUser());
        return;
    case PasskeyApprovalAnswer::Outcome::failed:
        fail(PasskeyError::failure(answer.failure));
        return;
    case PasskeyApprovalAnswer::Outcome::approved:
        // The user has answered; the keyring's own wait (its unlock prompt) follows.
        m_timer.stop();
        startDetached(complete(answer), this, [this](std::exception_ptr error) { failWith(error); });
        return;
    }
}

// Takes the answer by value: onAnswer() only has a reference, which may be gone once this
// coroutine has suspended.
QCoro::Task<> PasskeyAuthorizationController::complete(PasskeyApprovalAnswer answer)
{
    QPointer<PasskeyAuthorizationController> self(this);
    PasskeyAuthorization authorization;
    if (const auto *registration = std::get_if<PasskeyRegistrationRequest>(&m_request)) {
        // A copy in the coroutine's frame, so the argument stays valid during the wait whatever
        // happens to m_request.
        const PasskeyRegistrationRequest request = *registration;
        authorization.credential = co_await m_authenticator.createCredential(request, m_cancellation);
    } else {
        // With three accounts, 0 to 2 pass. The exception reaches failWith() through
        // startDetached() and keeps its own message.
        if (answer.account < 0 || answer.account >= m_accounts.size())
            throw PasskeyError::failure(QStringLiteral("no account was chosen"));
        const PasskeyAssertionRequest assertion = std::get<PasskeyAssertionRequest>(m_request);
        const QByteArray credentialID = m_accounts.at(answer.account).credentialID;
        authorization.credential = co_await m_authenticator.assertCredential(assertion, credentialID, m_cancellation);
    }
    if (!self || m_finished)
        co_return;
    // Runs before finish(), so the result is reviewed before any receiver of the signal sees it.
    if (answer.review)
        answer.review(authorization);
    finish(authorization);
}

// The gate to both result signals: true for the first caller, false after that. The flag is set
// before anything else, so a call that comes back in from the cancellation or the withdrawal
// changes nothing.
bool PasskeyAuthorizationController::settle()
{
    if (m_finished)
        return false;
    m_finished = true;
    m_timer.stop();
    m_cancellation.cancel();
    if (m_withdraw) {
        // The member is emptied before the call, so nothing that runs inside it can withdraw a
        // second time.
        const PasskeyApproval::Withdraw withdraw = std::move(m_withdraw);
        m_withdraw = nullptr;
        withdraw();
    }
    return true;
}

void PasskeyAuthorizationController::finish(const PasskeyAuthorization &authorization)
{
    if (settle())
        emit didCompleteWithAuthorization(authorization);
}

void PasskeyAuthorizationController::fail(const PasskeyError &error)
{
    if (settle())
        emit didCompleteWithError(error);
}

// Rethrows to sort the error by type. A PasskeyError keeps its code, so a missing credential does
// not turn into a general failure; an unknown exception is reduced to its description.
void PasskeyAuthorizationController::failWith(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PasskeyError &passkeyError) {
        fail(passkeyError);
    } catch (const CredentialStoreError &) {
        // A keyring that cannot be read is not "no passkey saved".
        fail(PasskeyError::keyringFailure(std::current_exception()));
    } catch (...) {
        fail(PasskeyError::failure(describe(std::current_exception())));
    }
}

} // namespace doveraz
