/*
 * Plays back scripted answers to passkey questions. Asking records the request and picks a step
 * under the mutex, then posts the answer to the event loop, so the handler does not run inside
 * ask. A shared flag ties that pending answer to the returned withdraw function: whichever runs
 * first clears it, and the other then does nothing.
 */
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"

#include <QTimer>

#include <memory>

namespace doveraz {

namespace {

void omitParts(const QList<ScriptedPasskeyApproval::ResultPart> &parts, PasskeyAuthorization &authorization)
{
    using Part = ScriptedPasskeyApproval::ResultPart;
    // A part that the held kind of credential lacks is passed over: signature leaves a
    // registration as it was. After wholeKind no credential is left to edit, so the remaining
    // parts are skipped.
    for (const Part part : parts) {
        if (part == Part::wholeKind) {
            authorization.credential = std::monostate();
            return;
        }
        if (auto *registration = std::get_if<PasskeyRegistrationCredential>(&authorization.credential)) {
            if (part == Part::attestationObject)
                registration->rawAttestationObject.reset();
        } else if (auto *assertion = std::get_if<PasskeyAssertionCredential>(&authorization.credential)) {
            if (part == Part::authenticatorData)
                assertion->rawAuthenticatorData.clear();
            else if (part == Part::signature)
                assertion->signature.clear();
            else if (part == Part::userHandle)
                assertion->userID.reset();
        }
    }
}

} // namespace

void ScriptedPasskeyApproval::enqueue(Step step)
{
    QMutexLocker locker(&m_mutex);
    m_queue.append(std::move(step));
}

void ScriptedPasskeyApproval::setStanding(Step step)
{
    QMutexLocker locker(&m_mutex);
    m_standing = std::move(step);
}

PasskeyApproval::Withdraw ScriptedPasskeyApproval::ask(const PasskeyApprovalRequest &request, AnswerHandler answer)
{
    Step step;
    {
        QMutexLocker locker(&m_mutex);
        m_requests.append(request);
        // The standing step is copied and not used up: with one step queued, the first question
        // takes it and later ones get the standing step.
        step = m_queue.isEmpty() ? m_standing : m_queue.takeFirst();
    }
    auto live = std::make_shared<bool>(true);
    if (step.reply != Reply::silent) {
        QTimer::singleShot(0, [live, step, answer = std::move(answer)] {
            if (!*live)
                return;
            *live = false;
            PasskeyApprovalAnswer result;
            switch (step.reply) {
            case Reply::approve: result.outcome = PasskeyApprovalAnswer::Outcome::approved; break;
            case Reply::cancel: result.outcome = PasskeyApprovalAnswer::Outcome::cancelled; break;
            case Reply::fail:
                result.outcome = PasskeyApprovalAnswer::Outcome::failed;
                result.failure = QStringLiteral("the scripted approval failed");
                break;
            case Reply::silent: break;
            }
            result.account = step.pick;
            if (!step.omit.isEmpty() || step.change) {
                result.review = [omit = step.omit, change = step.change](PasskeyAuthorization &authorization) {
                    omitParts(omit, authorization);
                    if (change)
                        change(authorization);
                };
            }
            answer(result);
        });
    }
    // While the question is open this touches the object, which must still exist then. A silent
    // step leaves the flag set, so its withdrawal counts too, but only once.
    return [this, live] {
        if (!*live)
            return;
        *live = false;
        QMutexLocker locker(&m_mutex);
        ++m_withdrawals;
    };
}

QList<PasskeyApprovalRequest> ScriptedPasskeyApproval::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

int ScriptedPasskeyApproval::withdrawals() const
{
    QMutexLocker locker(&m_mutex);
    return m_withdrawals;
}

void ScriptedPasskeyApproval::clear()
{
    // Questions already asked stay open: their answers still arrive, and withdrawing one counts
    // from the new zero.
    QMutexLocker locker(&m_mutex);
    m_queue.clear();
    m_standing = Step();
    m_requests.clear();
    m_withdrawals = 0;
}

} // namespace doveraz
