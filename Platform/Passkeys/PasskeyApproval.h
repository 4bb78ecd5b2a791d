#pragma once

#include "Platform/Passkeys/PasskeyAuthorization.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace doveraz {

// What the user is asked before the authenticator creates or uses a passkey.
struct PasskeyApprovalRequest
{
    enum class Kind { registration, assertion };

    Kind kind = Kind::assertion;
    QString relyingParty;
    QStringList accounts;       // registration: the new account; assertion: the saved ones to choose from
    // Where the question comes from: it is window-modal over the anchor's
    // window and placed beside the anchor itself.
    QPointer<QWidget> anchor;
};

struct PasskeyApprovalAnswer
{
    enum class Outcome { approved, cancelled, failed };

    Outcome outcome = Outcome::cancelled;
    int account = 0;     // assertion: the index of the chosen account
    QString failure;     // failed: why
    // Tests only: changes the result before it is handed out.
    std::function<void(PasskeyAuthorization &)> review;
};

// Asks the user to approve one passkey operation. The desktop one is a
// window-modal dialog (DialogPasskeyApproval); tests put a
// ScriptedPasskeyApproval in its place with setShared().
class PasskeyApproval
{
public:
    using AnswerHandler = std::function<void(PasskeyApprovalAnswer)>;
    // Takes the question back: no answer follows.
    using Withdraw = std::function<void()>;

    virtual ~PasskeyApproval() = default;

    // Calls answer at most once, never inside this call.
    virtual Withdraw ask(const PasskeyApprovalRequest &request, AnswerHandler answer) = 0;

    static std::shared_ptr<PasskeyApproval> shared();
    // nullptr goes back to the dialog.
    static void setShared(std::shared_ptr<PasskeyApproval> approval);
};

} // namespace doveraz
