#pragma once

#include "Platform/Passkeys/PasskeyApproval.h"

#include <QList>
#include <QMutex>

namespace doveraz {

// An approval that answers from a script instead of asking anyone: for tests
// and benchmarks. Each question takes the next queued step, or the standing
// one (approve) when none is queued. Answers arrive from the event loop.
class ScriptedPasskeyApproval : public PasskeyApproval
{
public:
    enum class Reply { approve, cancel, fail, silent };
    // Parts of a result to leave out, as a faulty authenticator might.
    enum class ResultPart { attestationObject, authenticatorData, signature, userHandle, wholeKind };

    struct Step
    {
        Reply reply = Reply::approve;
        int pick = 0;                  // the account chosen among several
        QList<ResultPart> omit;
        // Any other change to the result, after the omissions.
        std::function<void(PasskeyAuthorization &)> change;
    };

    void enqueue(Step step);
    void setStanding(Step step);

    Withdraw ask(const PasskeyApprovalRequest &request, AnswerHandler answer) override;

    // The questions asked so far, and how many were taken back.
    QList<PasskeyApprovalRequest> requests() const;
    int withdrawals() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<Step> m_queue;
    Step m_standing;
    QList<PasskeyApprovalRequest> m_requests;
    int m_withdrawals = 0;
};

} // namespace doveraz
