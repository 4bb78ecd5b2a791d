#pragma once

#include "Platform/Passkeys/PasskeyApproval.h"

#include <QDialog>

class QListWidget;

namespace doveraz {

// The question before a passkey is created or used: it names the relying
// party and the account (a list to choose from when several passkeys fit),
// with Continue and Cancel. Window-modal over the anchor's window and placed
// beside the anchor (right, left, below or above it, whichever covers it
// least on its screen), so the form the question is about stays in view.
// Deletes itself when closed.
class PasskeyApprovalDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PasskeyApprovalDialog(const PasskeyApprovalRequest &request);

    // Closes without answering.
    void withdraw();

    // Where a dialog of `size` (frame included) goes beside `anchor` within
    // `available`: the first of right, left, below, above that covers the
    // least of the anchor; its top-left corner.
    static QPoint placementBeside(const QRect &anchor, const QSize &size, const QRect &available);

signals:
    // Exactly once, unless withdrawn.
    void answered(const doveraz::PasskeyApprovalAnswer &answer);

protected:
    void done(int result) override;

private:
    void placeBeside(QWidget *anchor);

    QListWidget *m_accountList = nullptr;
    bool m_answered = false;
};

} // namespace doveraz
