/*
 * Shows the question in a window-modal dialog and turns the way it closes into one answer. The
 * constructor builds the widgets from the request and places the window beside its anchor, working
 * from pure geometry in placementBeside(). Both buttons lead to done(), which sends the answer and
 * then closes; withdraw() closes around that step. The two share m_answered, which decides whether
 * an answer may still go out.
 */
#include "Platform/Passkeys/PasskeyApprovalDialog.h"

#include "Platform/UI/SymbolIcon.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

PasskeyApprovalDialog::PasskeyApprovalDialog(const PasskeyApprovalRequest &request)
    : QDialog(request.anchor ? request.anchor->window() : nullptr)
{
    setObjectName(QStringLiteral("passkeyApprovalDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    const bool registration = request.kind == PasskeyApprovalRequest::Kind::registration;
    setWindowTitle(registration ? QStringLiteral("Save a Passkey") : QStringLiteral("Sign In with a Passkey"));

    auto *icon = new QLabel;
    QIcon symbol = symbolIcon(QStringLiteral("person.badge.key.fill"));
    if (symbol.isNull())
        symbol = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    icon->setPixmap(symbol.pixmap(40, 40));
    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("passkeyApprovalTitle"));
    // The relying party and account names come from the request. Plain text keeps QLabel from
    // reading markup in them, which its default automatic format would do.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto *detail = new QLabel;
    detail->setObjectName(QStringLiteral("passkeyApprovalDetail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);

    // value(0) gives an empty string for an empty list, where at(0) would assert.
    const QString account = request.accounts.value(0);
    if (registration) {
        title->setText(QStringLiteral("Save a passkey for “%1”?").arg(request.relyingParty));
        detail->setText(QStringLiteral("A passkey for the account “%1” will be saved in your keyring.").arg(account));
    } else {
        title->setText(QStringLiteral("Sign in to “%1” with your passkey?").arg(request.relyingParty));
        detail->setText(request.accounts.size() > 1 ? QStringLiteral("Choose the account to sign in with:")
                                                     : QStringLiteral("Account: “%1”").arg(account));
    }

    auto *header = new QHBoxLayout;
    header->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(detail);
    header->addLayout(texts, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    // Only a sign-in with two or more accounts gets a list. Otherwise m_accountList stays null,
    // and done() takes that to mean account 0.
    if (!registration && request.accounts.size() > 1) {
        m_accountList = new QListWidget;
        m_accountList->setObjectName(QStringLiteral("passkeyAccountList"));
        m_accountList->addItems(request.accounts);
        // Preselecting the first row means Continue has a valid choice even if the user never
        // touches the list.
        m_accountList->setCurrentRow(0);
        layout->addWidget(m_accountList);
    }

    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("passkeyCancelButton"));
    QPushButton *proceed = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
    proceed->setObjectName(QStringLiteral("passkeyContinueButton"));
    proceed->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(360);
    if (request.anchor)
        placeBeside(request.anchor);
}

// Works in global coordinates and touches no widget. With an available area of 1920 by 1080 at (0,
// 0), a dialog 360 wide and 200 high, and an anchor at x 1500 to 1899, the right-hand corner x =
// 1916 is pulled back to 1560 and covers 340 × 200 pixels of the anchor. The left-hand corner x =
// 1500 - 16 - 360 = 1124 covers nothing and wins.
QPoint PasskeyApprovalDialog::placementBeside(const QRect &anchor, const QSize &size, const QRect &available)
{
    constexpr int gap = 16;
    const int besideY = anchor.top();
    const int alongX = anchor.center().x() - size.width() / 2;
    // The order is the preference. QRect's right() and bottom() are the last pixel inside, hence
    // the + 1 before the gap.
    const QPoint candidates[] = {
        {anchor.right() + 1 + gap, besideY},
        {anchor.left() - gap - size.width(), besideY},
        {alongX, anchor.bottom() + 1 + gap},
        {alongX, anchor.top() - gap - size.height()},
    };
    QPoint best;
    // -1 means no candidate has been taken yet, so the first one is accepted whatever it covers.
    qint64 bestCover = -1;
    for (QPoint corner : candidates) {
        // Kept on the screen, as far as the screen allows.
        corner.setX(std::clamp(corner.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
        // The inner std::max keeps the upper bound from falling below the lower one, which
        // std::clamp requires. A dialog larger than the area is pinned to the top or left edge.
        corner.setY(std::clamp(corner.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
        const QRect covered = QRect(corner, size).intersected(anchor);
        const qint64 cover = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
        // The strict comparison lets the earlier candidate win a tie.
        if (bestCover < 0 || cover < bestCover) {
            best = corner;
            bestCover = cover;
        }
        if (cover == 0)
            break;
    }
    return best;
}

void PasskeyApprovalDialog::placeBeside(QWidget *anchor)
{
    QScreen *screen = anchor->screen();
    if (!screen)
        return;
    // Before the first show the dialog has not taken its layout's size, and size() below must be
    // the real one.
    adjustSize();
    // The dialog's frame is not known before it is shown: take the window's.
    const QWidget *window = anchor->window();
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    // With a title bar of 30 pixels and borders of 1, a 360 by 200 dialog is placed as 362 by 231.
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    const QSize framed = size().grownBy(margins);
    const QRect around(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // A top-level widget's position is its frame's.
    move(placementBeside(around, framed, screen->availableGeometry()));
}

// Calls the base done() directly, past the override that emits. The flag is set first, so a later
// close cannot send an answer either.
void PasskeyApprovalDialog::withdraw()
{
    m_answered = true;
    QDialog::done(Rejected);
}

// accept(), reject(), Escape and the window's close button all end here, so anything but Accepted
// counts as cancelled.
void PasskeyApprovalDialog::done(int result)
{
    if (!m_answered) {
        // Set before the signal goes out, so a slot that closes the dialog again does not cause a
        // second answer.
        m_answered = true;
        PasskeyApprovalAnswer answer;
        answer.outcome = result == Accepted ? PasskeyApprovalAnswer::Outcome::approved : PasskeyApprovalAnswer::Outcome::cancelled;
        // currentRow() is -1 when nothing is selected; that becomes 0, the first account. The
        // index refers to the order of request.accounts.
        answer.account = m_accountList ? std::max(0, m_accountList->currentRow()) : 0;
        emit answered(answer);
    }
    QDialog::done(result);
}

} // namespace doveraz
