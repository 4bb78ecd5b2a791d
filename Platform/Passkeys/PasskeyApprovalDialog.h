#pragma once

#include "Platform/Passkeys/PasskeyApproval.h"

#include <QDialog>

class QListWidget;

namespace doveraz {

// The question before a passkey is created or used: it names the relying
// party and the account (a list to choose from when several passkeys fit),
// with Continue and Cancel. Window-modal over the anchor; deletes itself when closed.
class PasskeyApprovalDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PasskeyApprovalDialog(const PasskeyApprovalRequest &request);

    // Closes without answering.
    void withdraw();

signals:
    // Exactly once, unless withdrawn.
    void answered(const doveraz::PasskeyApprovalAnswer &answer);

protected:
    void done(int result) override;

private:
    QListWidget *m_accountList = nullptr;
    bool m_answered = false;
};

} // namespace doveraz
