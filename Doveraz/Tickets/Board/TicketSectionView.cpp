#include "Doveraz/Tickets/Board/TicketSectionView.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/Board/EmptyStateView.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"
#include "Platform/UI/ColumnLayout.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/Switch.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace doveraz {

namespace {

// A paused column draws its panel and its cards at this opacity.
constexpr qreal pausedOpacity = 0.9;

// The key of a window's slice queue in its view environment.
constexpr const char *sliceQueueKey = "ticketSliceQueue";

const QString autoQueueOnHelp =
    QStringLiteral("AutoQueue is active; all new tickets will get added directly to the work queue for processing.");
const QString autoQueueOffHelp =
    QStringLiteral("AutoQueue is inactive; all new tickets will get added to the backlog and await queueing.");

// The ticket id of dropped text: the bare 36-character form in either case,
// as the JSON coder reads ids.
std::optional<QUuid> droppedId(const QString &text)
{
    try {
        return decodeJson<QUuid>(Json(text.toStdString()));
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

class Dot : public QWidget
{
public:
    Dot(const QColor &tint, QWidget *parent) : QWidget(parent), m_tint(tint) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_tint;
        fill.setAlphaF(0.25);
        painter.setBrush(fill);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(rect());
    }

private:
    QColor m_tint;
};

// The polish, layout and update requests posted for receiver (or for every
// object: nullptr), taken now rather than later in the turn.
void sendPendingLayout(QObject *receiver)
{
    for (const QEvent::Type type : {QEvent::PolishRequest, QEvent::LayoutRequest, QEvent::UpdateLater})
        QCoreApplication::sendPostedEvents(receiver, type);
}

// A widget just built and shown asks for its polish and the layout of each
// of its parts in events posted for later: taken now, they count as its
// building, not as the slice's end. One not visible (its window or a
// parent hidden) is left to the event loop: nothing of it is painted, and
// each take scans every event posted on the thread.
void settle(QWidget *widget)
{
    if (!widget->isVisible())
        return;
    QList<QWidget *> parts = widget->findChildren<QWidget *>();
    parts.prepend(widget);
    for (QWidget *part : std::as_const(parts))
        sendPendingLayout(part);
}

// The height of the header's tallest control: a symbol button or the switch.
int headerHeight()
{
    static const int height = [] {
        QToolButton button;
        button.setIcon(symbolIcon(QStringLiteral("plus")));
        button.setAutoRaise(true);
        const Switch toggle;
        return std::max(button.sizeHint().height(), toggle.sizeHint().height());
    }();
    return height;
}

} // namespace

TicketSectionView::TicketSectionView(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("ticketSection"));
    setProperty("sectionTitle", m_inputs.title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 0, 10, 0);
    header->setSpacing(8);
    header->addWidget(new Dot(m_inputs.tint, this));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("sectionTitleLabel"));
    m_title->setTextFormat(Qt::PlainText);
    QFont headline = font();
    headline.setWeight(QFont::DemiBold);
    m_title->setFont(headline);
    header->addWidget(m_title);
    header->addStretch();
    if (m_inputs.addBatchAction) {
        auto *batch = new QToolButton(this);
        batch->setObjectName(QStringLiteral("batchButton"));
        batch->setIcon(symbolIcon(QStringLiteral("square.stack.3d.up")));
        batch->setAutoRaise(true);
        batch->setToolTip(QStringLiteral("Batch generate tickets for ") + m_inputs.title.toHtmlEscaped());
        connect(batch, &QToolButton::clicked, this, [this] { m_inputs.addBatchAction(); });
        header->addWidget(batch);
    }
    if (m_inputs.addAction) {
        auto *add = new QToolButton(this);
        add->setObjectName(QStringLiteral("addButton"));
        add->setIcon(symbolIcon(QStringLiteral("plus")));
        add->setText(QStringLiteral("+"));
        add->setAutoRaise(true);
        add->setToolTip(QStringLiteral("Add a new ticket to ") + m_inputs.title.toHtmlEscaped());
        connect(add, &QToolButton::clicked, this, [this] { m_inputs.addAction(); });
        header->addWidget(add);
    }
    if (m_inputs.isActive) {
        auto *label = new QLabel(QStringLiteral("AutoQueue"), this);
        label->setObjectName(QStringLiteral("autoQueueLabel"));
        header->addWidget(label);
        m_autoQueue = new Switch(this);
        m_autoQueue->setObjectName(QStringLiteral("autoQueueSwitch"));
        m_autoQueue->setAccessibleName(QStringLiteral("AutoQueue"));
        m_autoQueue->setChecked(AgileTicketService::isAutoEnqueueEnabled());
        connect(m_autoQueue, &Switch::toggled, this, [this](bool on) {
            UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, on);
            updateHeader();
        });
        // The setting may change elsewhere (another board, another window).
        connect(&UserDefaults::standard(), &UserDefaults::changed, m_autoQueue, [this](const QString &key) {
            if (key != AgileTicketService::autoEnqueueKey)
                return;
            const bool on = AgileTicketService::isAutoEnqueueEnabled();
            if (m_autoQueue->isChecked() == on)
                return;
            const QSignalBlocker quiet(m_autoQueue);
            m_autoQueue->setChecked(on);
            updateHeader();
        });
        header->addWidget(m_autoQueue);
    }
    // Every column's header is as tall as the tallest control one can hold,
    // so the three titles line up whichever buttons sit beside them.
    header->addStrut(headerHeight());
    column->addLayout(header);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("sectionPanel"));
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    auto *scroll = m_scroll = new QScrollArea(m_panel);
    scroll->setObjectName(QStringLiteral("sectionScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A frameless panel would hold the focus unseen; the wheel scrolls it.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_list = new QWidget(scroll);
    // Cards from the top, each placed again only when its place changes: a
    // batch joining the end of a long column places its own cards, and the
    // column's height is summed from each card's remembered height.
    m_listLayout = new ColumnLayout(m_list);
    m_listLayout->setContentsMargins(8, 8, 8, 8);
    m_listLayout->setSpacing(10);
    // The hint is made when the column is first empty (see updateEmptyHint).
    scroll->setWidget(m_list);
    // The panel shows through. No style sheet: one here would style every
    // widget of every card through the style sheet engine.
    scroll->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    // The list draws nothing of its own and its cards stay where they are as
    // it grows: a longer list repaints only what it newly shows, not the
    // cards on screen.
    m_list->setAttribute(Qt::WA_StaticContents);
    // Checked after the layout settles, never inside its range change.
    const auto queueMore = [this] {
        if (m_moreQueued || m_limit >= m_tickets.size())
            return;
        m_moreQueued = true;
        QMetaObject::invokeMethod(this, &TicketSectionView::showMoreIfNearEnd, Qt::QueuedConnection);
    };
    // A scroll to the end is taken where it lands: cards of the last slice
    // may still be waiting for their layout, or the batch still be building,
    // and the list grown past it by the time the check runs.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, queueMore] {
        if (isNearEnd())
            m_moreWanted = true;
        queueMore();
    });
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, queueMore);
    panelLayout->addWidget(scroll);
    m_pausedBadge = new QLabel(QStringLiteral("⏸ Inactive"), m_panel);
    m_pausedBadge->setObjectName(QStringLiteral("inactiveBadge"));
    // Margins and a palette role, not a style sheet: one costs every column
    // a style of its own when it is made.
    m_pausedBadge->setContentsMargins(6, 6, 6, 6);
    m_pausedBadge->setForegroundRole(QPalette::PlaceholderText);
    m_pausedBadge->hide();
    column->addWidget(m_panel, 1);

    setAcceptDrops(true);
    updateHeader();
}

QString TicketSectionView::emptyHint(const QString &title)
{
    if (title == QLatin1String("Backlog"))
        return QStringLiteral("No items in Backlog. Click + to add one, or use the stack icon to batch create.");
    if (title == QLatin1String("Work Queue"))
        return QStringLiteral("Nothing in progress. Move items here when ready.");
    if (title == QLatin1String("Completed"))
        return QStringLiteral("Completed tickets will appear here.");
    return QStringLiteral("No tickets");
}

bool TicketSectionView::isPaused() const
{
    return m_inputs.isActive && !m_inputs.isActive->get();
}

QList<AgileTicketCardView *> TicketSectionView::cards() const
{
    // Asked for, the cards a column not shown left for later are built.
    if (m_cardsPending)
        const_cast<TicketSectionView *>(this)->layOutCards();
    QList<AgileTicketCardView *> result;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        if (auto *card = qobject_cast<AgileTicketCardView *>(m_listLayout->itemAt(i)->widget()))
            result.append(card);
    }
    return result;
}

AgileTicketCardView::Inputs TicketSectionView::cardInputs(AgileTicket *ticket) const
{
    AgileTicketCardView::Inputs inputs;
    inputs.tint = m_inputs.tint;
    inputs.openAction = m_inputs.openAction;
    inputs.filesAction = m_inputs.filesAction;
    inputs.isProcessing = m_inputs.activeTicketID && *m_inputs.activeTicketID == ticket->id();
    inputs.errorMessage = ticket->errorMessage();
    inputs.clearErrorAction = m_inputs.clearErrorAction;
    inputs.clock = m_inputs.clock;
    return inputs;
}

void TicketSectionView::setTickets(const QList<AgileTicket *> &tickets, const std::optional<QUuid> &activeTicketID)
{
    m_inputs.activeTicketID = activeTicketID;
    m_tickets.clear();
    m_tickets.reserve(tickets.size());
    for (AgileTicket *ticket : tickets)
        m_tickets.append(ticket);
    m_count = int(tickets.size());
    // Off screen the cards would be built for a size the column may never
    // have, before anyone can see them: they wait for the show.
    if (isVisible())
        layOutCards();
    else
        m_cardsPending = true;
    updateHeader();
}

TicketSectionView::SliceQueue::SliceQueue(int sliceMs, QObject *parent)
    : QObject(parent)
    , m_sliceMs(sliceMs)
{
}

TicketSectionView::SliceQueue &TicketSectionView::SliceQueue::of(QWidget *widget)
{
    // Only a slice queue is kept under this key.
    if (QObject *queue = ViewEnvironment::value(widget, sliceQueueKey))
        return *static_cast<SliceQueue *>(queue);
    QWidget *window = widget->window();
    auto *queue = new SliceQueue(buildSliceMs, window);
    ViewEnvironment::setValue(window, sliceQueueKey, queue);
    return *queue;
}

void TicketSectionView::SliceQueue::add(TicketSectionView *section)
{
    if (!m_waiting.contains(section))
        m_waiting.append(section);
    // While the window waits for its first frame, the slices wait with it.
    if (!m_unexposed)
        post();
}

void TicketSectionView::SliceQueue::post()
{
    // A turn of its own, after the slices other queues asked for before.
    SliceScheduler::shared().postOnce(this, m_posted, [this] { run(); });
}

void TicketSectionView::SliceQueue::run()
{
    if (waitForFirstFrame())
        return;
    QElapsedTimer clock;
    clock.start();
    // The slice is the turn's share: what the turn did before it (laying out
    // and painting the cards the slice before built, other events; after the
    // first frame, that frame) comes off this one, so building and what
    // follows it together stay within it.
    qint64 rest = SliceScheduler::shared().spentBeforeSlice().count();
    // Posted by the expose, with no other slice before it: what counts is
    // since the frame.
    if (m_sinceFirstFrame.isValid() && rest == 0)
        rest = m_sinceFirstFrame.nsecsElapsed();
    m_sinceFirstFrame.invalidate();
    // Nor does the layout and paint of what it builds, which end it: room is
    // kept for them, as long as the last slice's took.
    const qint64 budget = qint64(m_sliceMs) * 1000000 - rest - finishNanos;
    bool first = true;
    QList<QPointer<QWidget>> windows;
    while (!m_waiting.isEmpty()) {
        // The next column's turn comes only if a card still fits in this one.
        const qint64 left = budget - clock.nsecsElapsed();
        if (!first && left < std::max<qint64>(cardNanos, 1))
            break;
        const QPointer<TicketSectionView> section = m_waiting.takeFirst();
        if (!section || !section->m_buildQueued)
            continue;
        // A column not done goes to the back of the queue.
        section->layOutCards(std::max<qint64>(left, 0), first);
        first = false;
        if (section && !windows.contains(section->window()))
            windows.append(section->window());
    }
    // A slice that found nothing to build (its column built meanwhile, at a
    // scroll) leaves the last end's time as it was: it is what the next one
    // that builds will bring.
    if (!windows.isEmpty())
        finishNanos = layOutAndPaint(windows);
    if (!m_waiting.isEmpty())
        post();
}

qint64 TicketSectionView::SliceQueue::layOutAndPaint(const QList<QPointer<QWidget>> &windows)
{
    QElapsedTimer clock;
    clock.start();
    // All of it would follow in this turn anyway, after the slice had spent
    // its time: the new widgets' polish requests, the cards' layouts and the
    // list's height reaching the scroll bar, the updates asked for meanwhile
    // and the paint of what changed. Done here, it is the slice's.
    sendPendingLayout(nullptr);
    for (const QPointer<QWidget> &window : windows) {
        if (window && window->isVisible())
            QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
    }
    return clock.nsecsElapsed();
}

bool TicketSectionView::SliceQueue::waitForFirstFrame()
{
    // A window just shown is exposed, and paints its first frame (the
    // columns' first screens), some turns later: the cards below them wait
    // for that frame, once. Until then they would be built for no one.
    if (m_waitedForFirstFrame)
        return false;
    m_waitedForFirstFrame = true;
    const QPointer<TicketSectionView> section = m_waiting.isEmpty() ? nullptr : m_waiting.first();
    const QWidget *window = section ? section->window() : nullptr;
    QWindow *handle = window && window->isVisible() ? window->windowHandle() : nullptr;
    if (!handle || handle->isExposed())
        return false;
    m_unexposed = handle;
    handle->installEventFilter(this);
    return true;
}

bool TicketSectionView::SliceQueue::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_unexposed && event->type() == QEvent::Expose && m_unexposed->isExposed()) {
        m_unexposed->removeEventFilter(this);
        m_unexposed.clear();
        // The window paints its frame as it takes this event; the slices go
        // on in a later turn, that frame's time taken off the first.
        m_sinceFirstFrame.start();
        post();
    }
    return false;
}

TicketSectionView::SliceQueue &TicketSectionView::sliceQueue()
{
    return m_inputs.sliceQueue ? *m_inputs.sliceQueue : SliceQueue::of(this);
}

void TicketSectionView::queueSlice()
{
    m_buildQueued = true;
    sliceQueue().add(this);
}

void TicketSectionView::layOutCards(qint64 sliceNanos, bool firstOfTurn)
{
    m_buildQueued = false;
    m_cardsPending = false;
    // Cards are built in slices of the event loop: the first slice fills the
    // column's first screen, each later one stops once it has taken its share
    // of a frame, so a long column never holds the window.
    QElapsedTimer clock;
    clock.start();
    qint64 &cardNanos = sliceQueue().cardNanos;
    // A column not yet shown has no height of its own: a tall window's screen.
    const int screenHeight = isVisible() ? m_scroll->viewport()->height() : 900;
    const QMargins margins = m_listLayout->contentsMargins();
    // Nor a width: a column of a common window's board.
    const int cardWidth =
        (isVisible() ? m_scroll->viewport()->width() : std::max(width(), 360)) - margins.left() - margins.right();
    // The cards above the fold are built at once, however long that takes;
    // only those below it wait for later slices.
    int filled = margins.top();
    int built = 0;
    qint64 slowest = 0;
    // Showing a widget lays out its parent's layout at once, so with the
    // list's layout on each new card would lay out the whole column again:
    // it is laid out once at the end.
    m_listLayout->setEnabled(false);
    QHash<QUuid, Card> kept;
    QList<AgileTicketCardView *> ordered;
    bool stopped = false;
    for (const QPointer<AgileTicket> &ticket : std::as_const(m_tickets)) {
        if (ordered.size() >= m_limit)
            break;
        if (!ticket)
            continue;
        Card card = m_cards.take(ticket->id());
        if (card.view && card.view->ticket() == ticket && card.updatedAt == ticket->updatedAt()) {
            card.view->setInputs(cardInputs(ticket));
        } else {
            // A slice builds another card only while one as slow as its
            // slowest so far (before its first: the last slice's average)
            // still fits in its time with the column's layout that ends it
            // (as long as the last one took); the first of a turn builds one
            // at least.
            const qint64 spent = clock.nsecsElapsed();
            const qint64 perCard = built > 0 ? slowest : cardNanos;
            if (filled >= screenHeight && (built > 0 || !firstOfTurn) && spent + perCard + m_layoutNanos > sliceNanos) {
                m_cards.insert(ticket->id(), card);
                stopped = true;
                break;
            }
            if (card.view)
                retire(card.view);
            card.view = new AgileTicketCardView(ticket, cardInputs(ticket), m_list);
            card.updatedAt = ticket->updatedAt();
            ++built;
            // Sized for the column and shown below the list's end, where it
            // draws nothing before the layout puts it in place: shown
            // elsewhere it would be laid out and drawn twice.
            card.view->setGeometry(margins.left(), m_list->height(), cardWidth, cardHeight(card.view, cardWidth));
            card.view->show();
            settle(card.view);
            slowest = std::max(slowest, clock.nsecsElapsed() - spent);
        }
        if (filled < screenHeight)
            filled += cardHeight(card.view, cardWidth) + m_listLayout->spacing();
        ordered.append(card.view);
        kept.insert(ticket->id(), card);
    }
    if (built > 0)
        cardNanos = clock.nsecsElapsed() / built;
    const qint64 layoutStart = clock.nsecsElapsed();
    // Cards of tickets still listed but not reached in this slice wait,
    // hidden, for the next one; the others go.
    QSet<QUuid> listed;
    if (stopped) {
        for (const QPointer<AgileTicket> &ticket : std::as_const(m_tickets)) {
            if (ticket)
                listed.insert(ticket->id());
        }
    }
    bool placed = built > 0;
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
        if (!it->view)
            continue;
        placed = true;
        if (listed.contains(it.key())) {
            m_listLayout->removeWidget(it->view);
            it->view->hide();
            kept.insert(it.key(), *it);
        } else {
            retire(it->view);
        }
    }
    m_cards = kept;
    // Lay the cards out in the given order, moving only those out of place,
    // the hint only when there are none.
    for (int i = 0; i < ordered.size(); ++i) {
        QLayoutItem *item = m_listLayout->itemAt(i);
        if (item && item->widget() == ordered[i])
            continue;
        m_listLayout->removeWidget(ordered[i]);
        m_listLayout->insertWidget(i, ordered[i]);
        ordered[i]->show();
        placed = true;
    }
    placed = updateEmptyHint() || placed;
    m_listLayout->setEnabled(true);
    // A column not shown is laid out when it is.
    if (placed && isVisible()) {
        // The list takes its cards' height first: laid out at its old
        // height the cards would be squeezed, then stretched again once the
        // scroll area fits it.
        QEvent fit(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(m_scroll, &fit);
        m_listLayout->activate();
    }
    m_layoutNanos = clock.nsecsElapsed() - layoutStart;
    if (stopped) {
        queueSlice();
    } else if (!stopped && m_moreWanted && !m_moreQueued) {
        // The end was reached while this batch was being built.
        m_moreQueued = true;
        QMetaObject::invokeMethod(this, &TicketSectionView::showMoreIfNearEnd, Qt::QueuedConnection);
    }
}

bool TicketSectionView::updateEmptyHint()
{
    const bool empty = m_count == 0;
    if (!m_empty) {
        // A column that has had cards from the start never builds it.
        if (!empty)
            return false;
        m_empty = new EmptyStateView(emptyHint(m_inputs.title), m_list);
        // After the cards.
        m_listLayout->insertWidget(-1, m_empty);
        m_empty->show();
        return true;
    }
    if (m_empty->isVisibleTo(m_list) == empty)
        return false;
    m_empty->setVisible(empty);
    return true;
}

void TicketSectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Its scroll area and list are shown and sized before it: the first
    // screen is built for the viewport it has now. A column shown before it
    // was given any tickets says it is empty.
    if (m_cardsPending)
        layOutCards();
    else if (!m_empty && m_count == 0)
        updateEmptyHint();
}

void TicketSectionView::retire(AgileTicketCardView *card)
{
    // Out of the list at once, deleted later: the card may be the one whose
    // button led here.
    m_listLayout->removeWidget(card);
    card->hide();
    card->discard();
    card->deleteLater();
}

int TicketSectionView::cardHeight(AgileTicketCardView *card, int width)
{
    if (width > 0 && card->hasHeightForWidth())
        return std::max(card->heightForWidth(width), minimumCardHeight);
    return std::max(card->sizeHint().height(), minimumCardHeight);
}

bool TicketSectionView::isBuilding() const
{
    return m_buildQueued;
}

bool TicketSectionView::isNearEnd() const
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return bar->value() >= bar->maximum() - bar->pageStep();
}

void TicketSectionView::showMoreIfNearEnd()
{
    m_moreQueued = false;
    if (m_limit >= m_tickets.size()) {
        m_moreWanted = false;
        return;
    }
    // While the batch is still being built its end is not yet in place; a
    // scroll to the end in the meantime is served once it is.
    if (m_buildQueued)
        return;
    const bool wanted = m_moreWanted || isNearEnd();
    m_moreWanted = false;
    if (!wanted)
        return;
    m_limit += cardBatch;
    layOutCards();
}

void TicketSectionView::updateHeader()
{
    m_title->setText(QStringLiteral("%1 (%2)").arg(m_inputs.title).arg(m_count));
    if (m_autoQueue)
        m_autoQueue->setToolTip(m_autoQueue->isChecked() ? autoQueueOnHelp : autoQueueOffHelp);
    // The title and the switch repaint themselves; the column's panel
    // changes only with its paused look and highlight, which repaint it.
    // Repainting it here drew every card on screen again at each refresh.
    updatePausedLook();
}

void TicketSectionView::updatePausedLook()
{
    const bool paused = isPaused();
    if (paused)
        m_pausedBadge->move(m_panel->width() - m_pausedBadge->sizeHint().width() - 6, 6);
    if (m_shownPaused == paused)
        return;
    // The first look is taken at once; later changes fade.
    const int duration = m_shownPaused ? animationMs : 0;
    m_shownPaused = paused;
    ViewAnimation::fade(m_pausedBadge, paused, duration);
    ViewAnimation::animate(this, "pausedLevel", paused ? 1.0 : 0.0, duration);
}

void TicketSectionView::setPausedLevel(qreal level)
{
    m_pausedLevel = level;
    // The cards dim with the panel behind them. A column at full opacity
    // carries no effect: it would draw every card through an extra buffer.
    if (level <= 0) {
        m_scroll->setGraphicsEffect(nullptr);
    } else {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_scroll->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(m_scroll);
            effect->setObjectName(QStringLiteral("pausedDimming"));
            m_scroll->setGraphicsEffect(effect);
        }
        effect->setOpacity(1.0 - (1.0 - pausedOpacity) * level);
    }
    update();
}

void TicketSectionView::setHighlightLevel(qreal level)
{
    m_highlightLevel = level;
    update();
}

bool TicketSectionView::handleDrop(const QMimeData *data)
{
    if (!data || !data->hasText())
        return false;
    droppedStringLoaded(data->text());
    return true;
}

void TicketSectionView::droppedStringLoaded(const QVariant &object)
{
    if (!object.isValid() || object.typeId() != QMetaType::QString)
        return;
    const std::optional<QUuid> id = droppedId(object.toString());
    if (!id)
        return;
    // The column's action as it was at the drop, run later on this view's thread.
    const auto onTicketDropped = m_inputs.onTicketDropped;
    QMetaObject::invokeMethod(
        this, [onTicketDropped, id = *id] {
            if (onTicketDropped)
                onTicketDropped(id);
        },
        Qt::QueuedConnection);
}

void TicketSectionView::setTargeted(bool targeted)
{
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    ViewAnimation::animate(this, "highlightLevel", targeted ? 1.0 : 0.0, animationMs);
}

void TicketSectionView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasText())
        return;
    event->acceptProposedAction();
    setTargeted(true);
}

void TicketSectionView::dragLeaveEvent(QDragLeaveEvent *)
{
    setTargeted(false);
}

void TicketSectionView::dropEvent(QDropEvent *event)
{
    setTargeted(false);
    if (isPaused() || !handleDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TicketSectionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(m_panel->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(panel, 12, 12);
    painter.setOpacity(1.0 - (1.0 - pausedOpacity) * m_pausedLevel);
    painter.fillPath(shape, palette().color(QPalette::Window));
    QColor border = palette().color(QPalette::Mid);
    border.setAlphaF(0.35);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
    painter.setOpacity(1.0);
    if (m_highlightLevel > 0) {
        QColor highlight = m_inputs.tint;
        highlight.setAlphaF(0.6 * m_highlightLevel);
        painter.setPen(QPen(highlight, 2));
        painter.drawPath(shape);
    }
}

} // namespace doveraz
