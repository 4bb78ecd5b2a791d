#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace doveraz {

// The red of a ticket sheet's failures and destructive actions.
inline const QColor ticketSheetErrorRed(215, 0, 21);

// The banner a ticket sheet shows a failure in: a warning symbol beside the
// message, as plain text in red on a faint red, rounded backdrop.
struct TicketSheetBanner
{
    QFrame *frame;
    QLabel *text;

    // The text label gets textObjectName, the frame "errorBanner".
    static TicketSheetBanner make(QWidget *parent, const QString &textObjectName);
};

} // namespace doveraz
