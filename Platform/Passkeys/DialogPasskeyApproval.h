#pragma once

#include "Platform/Passkeys/PasskeyApproval.h"

namespace doveraz {

// Asks with a PasskeyApprovalDialog, window-modal over the request's anchor.
class DialogPasskeyApproval : public PasskeyApproval
{
public:
    Withdraw ask(const PasskeyApprovalRequest &request, AnswerHandler answer) override;
};

} // namespace doveraz
