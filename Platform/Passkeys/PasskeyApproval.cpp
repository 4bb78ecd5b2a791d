/*
 * Keeps the process-wide approval in one static slot, filled with the dialog version on demand.
 */
#include "Platform/Passkeys/PasskeyApproval.h"

#include "Platform/Passkeys/DialogPasskeyApproval.h"

namespace doveraz {

namespace {

std::shared_ptr<PasskeyApproval> &sharedApproval()
{
    static std::shared_ptr<PasskeyApproval> approval;
    return approval;
}

} // namespace

std::shared_ptr<PasskeyApproval> PasskeyApproval::shared()
{
    // Bound by reference so the assignment fills the slot itself, also again after
    // setShared(nullptr).
    auto &approval = sharedApproval();
    if (!approval)
        approval = std::make_shared<DialogPasskeyApproval>();
    return approval;
}

void PasskeyApproval::setShared(std::shared_ptr<PasskeyApproval> approval)
{
    sharedApproval() = std::move(approval);
}

} // namespace doveraz
