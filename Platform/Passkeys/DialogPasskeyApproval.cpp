/*
 * Shows an approval request in a dialog, forwards its answer to the caller and returns a function
 * that withdraws the question.
 */
#include "Platform/Passkeys/DialogPasskeyApproval.h"

#include "Platform/Passkeys/PasskeyApprovalDialog.h"

namespace doveraz {

PasskeyApproval::Withdraw DialogPasskeyApproval::ask(const PasskeyApprovalRequest &request, AnswerHandler answer)
{
    auto *dialog = new PasskeyApprovalDialog(request);
    QObject::connect(dialog, &PasskeyApprovalDialog::answered, dialog,
                     [answer = std::move(answer)](const PasskeyApprovalAnswer &result) { answer(result); });
    dialog->open();
    // The caller may keep the returned function longer than the dialog exists; withdrawing then
    // does nothing.
    QPointer<PasskeyApprovalDialog> guard(dialog);
    return [guard] {
        if (guard)
            guard->withdraw();
    };
}

} // namespace doveraz
