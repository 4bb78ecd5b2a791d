#pragma once

#include "Platform/UI/ErrorLog.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;
class QLabel;
class QVBoxLayout;

namespace doveraz {

class AgileTicket;
class RelativeDateClock;

// One ticket on the board: title with its processing and error chips, the
// summary, the people, the main file, the associated and requested files and
// the dates. It reads the ticket afresh whenever one of its fields changes and
// is the drag source that carries the ticket's id as text.
class AgileTicketCardView : public QWidget
{
    Q_OBJECT

public:
    using TicketAction = std::function<void(AgileTicket *)>;

    struct Inputs
    {
        QColor tint;
        TicketAction openAction;
        TicketAction filesAction;
        bool isProcessing = false;
        std::optional<QString> errorMessage;
        TicketAction clearErrorAction;
        // The clock of the dates, taken when the card is made; none: the shared one.
        RelativeDateClock *clock = nullptr;
    };

    AgileTicketCardView(AgileTicket *ticket, Inputs inputs, QWidget *parent = nullptr);

    AgileTicket *ticket() const { return m_ticket; }
    // New processing flag or error without building the card again.
    void setInputs(Inputs inputs);

    // The associated files each once, and the requested files as stored, each
    // list sorted by file name as plain text (stable).
    static QList<QUrl> associatedFileOrder(const QList<QUrl> &files);
    static QList<QUrl> newFileOrder(const QList<QUrl> &files);
    // The record the error details show for a failed ticket.
    static ErrorLog errorLog(const AgileTicket &ticket, const QString &message);
    // What a drag of the card carries: the ticket's id as upper-case text.
    QMimeData *dragMimeData() const;

    void render();
    // The clock's tick: the two dates are read again, nothing else is built.
    void updateDates();
    // One render after the changes of this event-loop turn (a move changes two fields).
    Q_INVOKABLE void scheduleRender();
    // The card is about to go: a render still to come builds nothing.
    void discard();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showErrorLog();

    QPointer<AgileTicket> m_ticket;
    RelativeDateClock *m_clock = nullptr;
    Inputs m_inputs;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    QPointer<QLabel> m_createdDate;
    QPointer<QLabel> m_updatedDate;
    QPoint m_pressPosition;
    bool m_renderPending = false;
    bool m_discarded = false;
};

} // namespace doveraz
