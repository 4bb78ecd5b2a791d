#pragma once

#include "Doveraz/Tickets/Board/AgileTicketCardView.h"
#include "Platform/UI/Binding.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QMimeData;
class QWindow;

namespace doveraz {

class AgileTicket;
class ColumnLayout;
class RelativeDateClock;
class Switch;

// One column of the board: a header with the colour dot, "Title (count)", the
// column's buttons and, in the Work Queue, the AutoQueue switch; below it a
// panel with one card per ticket (or a hint) that takes dropped ticket ids.
// It owns no tickets and decides nothing: the board gives it everything.
class TicketSectionView : public QWidget
{
    Q_OBJECT
    // 0 to 1: how far the drop highlight and the paused look have come in.
    Q_PROPERTY(qreal highlightLevel READ highlightLevel WRITE setHighlightLevel)
    Q_PROPERTY(qreal pausedLevel READ pausedLevel WRITE setPausedLevel)

public:
    using TicketAction = AgileTicketCardView::TicketAction;
    class SliceQueue;

    struct Inputs
    {
        QString title;
        QColor tint;
        TicketAction openAction;
        TicketAction filesAction;
        std::function<void()> addBatchAction;   // empty: no batch button
        std::function<void()> addAction;        // empty: no add button
        std::function<void(const QUuid &)> onTicketDropped;
        std::optional<Binding<bool>> isActive;  // present: AutoQueue switch; false: paused
        std::optional<QUuid> activeTicketID;
        TicketAction clearErrorAction;
        // The turns the column's cards are built in; none: its window's.
        SliceQueue *sliceQueue = nullptr;
        // The clock of the cards' dates; none: the shared one.
        RelativeDateClock *clock = nullptr;
    };

    explicit TicketSectionView(Inputs inputs, QWidget *parent = nullptr);

    // Cards are built a batch at a time: the first batch when the tickets are
    // set, the next each time the list is scrolled near its end, so a long
    // column costs the window one batch, not a widget tree per ticket. A
    // batch is built in slices: the cards of the first screen at once, the
    // others in later turns of the event loop, each turn building for at most
    // buildSliceMs, shared by every column still building. A column not on
    // screen builds none: its first batch waits until it is shown, and is
    // then built for the size it has there, or until its cards are asked for.
    static constexpr int cardBatch = 50;
    static constexpr int buildSliceMs = 8;

    // A turn of the event loop builds for at most one slice's time whatever
    // columns wait, in turn, so that three columns do not take three slices of
    // one turn. The columns of a window share their window's queue, made with
    // the window's first column and gone with the window; a queue of slice 0
    // builds one card per later turn. Its slices take turns of the shared
    // SliceScheduler, so no other queue's slice (another window's board, a
    // chat's texts) runs in a turn of its own. A slice ends by laying out and
    // painting its window, so the cards it built are drawn in its own turn
    // and that time is the slice's: the next slice keeps room for it, as
    // long as this one's took.
    class SliceQueue : public QObject
    {
    public:
        explicit SliceQueue(int sliceMs = buildSliceMs, QObject *parent = nullptr);
        // The queue of widget's window.
        static SliceQueue &of(QWidget *widget);

        void add(TicketSectionView *section);
        // What the last slice took per card, built, laid out and shown.
        qint64 cardNanos = 0;
        // What the end of the last slice took: its window's layout and paint.
        qint64 finishNanos = 0;

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override;

    private:
        void post();
        void run();
        // Lays out and paints the windows of the columns that built, as
        // their next turn would; how long that took.
        static qint64 layOutAndPaint(const QList<QPointer<QWidget>> &windows);
        // The first slice of a window shown but not yet exposed waits until
        // it is, and has painted its first frame.
        bool waitForFirstFrame();

        int m_sliceMs;
        bool m_waitedForFirstFrame = false;
        QPointer<QWindow> m_unexposed;
        QList<QPointer<TicketSectionView>> m_waiting;
        // A slice of the queue's waits for its turn.
        bool m_posted = false;
        // Since the window's first frame was painted, until the slice after it.
        QElapsedTimer m_sinceFirstFrame;
    };
    // No card is shorter.
    static constexpr int minimumCardHeight = 90;
    // The height the column's layout gives card at width (at least minimumCardHeight).
    static int cardHeight(AgileTicketCardView *card, int width);
    // Cards of the batch are still being built in later turns.
    bool isBuilding() const;

    // The cards of these tickets, in this order (those built so far). A card
    // is built again only when its ticket's id or updatedAt differ from the
    // card shown.
    void setTickets(const QList<AgileTicket *> &tickets, const std::optional<QUuid> &activeTicketID);

    static QString emptyHint(const QString &title);
    // Whether the dropped data can deliver text; if so its text is loaded (as
    // the platform would, possibly elsewhere) into droppedStringLoaded.
    bool handleDrop(const QMimeData *data);
    // The loaded drop, on any thread: text that is a UUID in the standard
    // 36-character form reaches onTicketDropped on this view's thread, later.
    void droppedStringLoaded(const QVariant &object);

    bool isPaused() const;
    // The highlight and the paused look change over this long, eased in and out.
    static constexpr int animationMs = 150;
    qreal highlightLevel() const { return m_highlightLevel; }
    void setHighlightLevel(qreal level);
    qreal pausedLevel() const { return m_pausedLevel; }
    void setPausedLevel(qreal level);
    // The cards built so far, in order; the header counts every ticket. A
    // column not shown builds its first screen's cards first.
    QList<AgileTicketCardView *> cards() const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Card
    {
        QPointer<AgileTicketCardView> view;
        QDateTime updatedAt;
    };

    AgileTicketCardView::Inputs cardInputs(AgileTicket *ticket) const;
    void updateHeader();
    // Shows the empty hint exactly when the column has no tickets, making it
    // the first time it is needed; whether anything changed.
    bool updateEmptyHint();
    // Takes a card off the column for good.
    void retire(AgileTicketCardView *card);
    void updatePausedLook();
    void setTargeted(bool targeted);
    // Lays out the cards built, building those missing: the first screen's
    // at once, then more for up to sliceNanos (one at least if firstOfTurn);
    // the rest in later slices.
    void layOutCards(qint64 sliceNanos = 0, bool firstOfTurn = true);
    SliceQueue &sliceQueue();
    void queueSlice();
    void showMoreIfNearEnd();
    // The list is scrolled to within a screen of its end.
    bool isNearEnd() const;

    Inputs m_inputs;
    QLabel *m_title;
    Switch *m_autoQueue = nullptr;
    QWidget *m_panel;
    QWidget *m_list;
    ColumnLayout *m_listLayout;
    QWidget *m_empty = nullptr;
    QLabel *m_pausedBadge;
    QScrollArea *m_scroll;
    QHash<QUuid, Card> m_cards;
    QList<QPointer<AgileTicket>> m_tickets;
    int m_limit = cardBatch;
    bool m_moreQueued = false;
    // The user scrolled to the end; the next batch is built once it can be.
    bool m_moreWanted = false;
    bool m_buildQueued = false;
    bool m_cardsPending = false;
    // What the end of the last layOutCards took: its bookkeeping and layout.
    qint64 m_layoutNanos = 0;
    int m_count = 0;
    bool m_targeted = false;
    std::optional<bool> m_shownPaused;
    qreal m_highlightLevel = 0;
    qreal m_pausedLevel = 0;
};

} // namespace doveraz
