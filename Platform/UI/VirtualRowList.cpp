#include "Platform/UI/VirtualRowList.h"

#include "Platform/UI/BufferedOpacityEffect.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/ViewAnimation.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <utility>

namespace doveraz {

namespace {

// Rows in view are built first, top to bottom, while a turn has spent less
// than inViewBudget on building (at least one each turn); those of the screens
// around it only while it has spent less than aheadBudget; the rest in the
// turns after. A card takes the best part of a millisecond to build and show,
// and a screen holds ten of them, a band of three screens thirty: built in
// one turn, after a search has run over every row, they held the window.
constexpr qint64 inViewBudgetNanoseconds = 3'000'000;
constexpr qint64 aheadBudgetNanoseconds = 3'000'000;

// Rows that left are deleted this much per turn: a new list drops every row
// built (three screens of cards), and deleting them all in one turn held the
// window about as long as building them.
constexpr qint64 leavingBudgetNanoseconds = 3'000'000;

const QString fadeName = QStringLiteral("rowFadeIn");

// A frame of the animations' clock (they step at 60 Hz).
constexpr int animationFrameMs = 16;

} // namespace

VirtualRowList::VirtualRowList(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
}

void VirtualRowList::startSlice(Slice &slice, void (VirtualRowList::*run)())
{
    slice.due = true;
    SliceScheduler::shared().postOnce(this, slice.posted, [this, &slice, run] {
        if (std::exchange(slice.due, false))
            (this->*run)();
    });
}

void VirtualRowList::buildAhead()
{
    // Rows built to fade in during an earlier turn show first, alone.
    if (std::exchange(m_show.due, false)) {
        showWaitingRows();
        return;
    }
    m_comingWait = false;
    m_holdBuilds = false;
    m_spentBeforeSlice = SliceScheduler::shared().spentBeforeSlice().count();
    layoutRows();
    m_spentBeforeSlice = 0;
}

void VirtualRowList::deleteLeaving()
{
    QElapsedTimer spent;
    spent.start();
    while (!m_leaving.isEmpty() && spent.nsecsElapsed() < leavingBudgetNanoseconds)
        delete m_leaving.takeFirst().data();
    if (!m_leaving.isEmpty())
        startSlice(m_leavingSlice, &VirtualRowList::deleteLeaving);
}

VirtualRowList::~VirtualRowList()
{
    for (const QPointer<QWidget> &widget : std::as_const(m_leaving))
        if (widget)
            widget->deleteLater();
}

void VirtualRowList::drop(QWidget *widget, bool owned)
{
    // The widget leaves at once; it may be sending the signal that led
    // here, so it is deleted in a later turn.
    widget->hide();
    if (owned)
        return;
    widget->setParent(nullptr);
    m_leaving.append(widget);
    startSlice(m_leavingSlice, &VirtualRowList::deleteLeaving);
}

void VirtualRowList::setMargins(int left, int top, int right, int bottom)
{
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
}

void VirtualRowList::setSpacing(int spacing)
{
    m_spacing = spacing;
}

QWidget *VirtualRowList::widget(quintptr key) const
{
    const auto built = m_built.constFind(key);
    return built == m_built.cend() ? nullptr : built->widget.data();
}

QList<QWidget *> VirtualRowList::builtWidgets() const
{
    QList<std::pair<int, QWidget *>> ordered;
    for (const Built &built : m_built) {
        if (built.widget && built.widget->isVisibleTo(viewport()))
            ordered.append({built.index, built.widget});
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QWidget *> widgets;
    for (const auto &entry : ordered)
        widgets.append(entry.second);
    return widgets;
}

void VirtualRowList::setRows(QList<Row> rows, bool animated)
{
    const int scroll = verticalScrollBar()->value();
    // Where the built rows go: one pass over the new rows, looking each up
    // among the few built ones.
    QHash<quintptr, int> nextIndex;
    if (!m_built.isEmpty()) {
        for (int i = 0; i < rows.size(); ++i) {
            if (m_built.contains(rows[i].key))
                nextIndex.insert(rows[i].key, i);
        }
    }

    // Where every shown row is drawn now, so that a row that stays can move
    // from there. A row that is not reused is built again in the same place.
    const bool moving = animated && ViewAnimation::enabled() && isVisible();
    QHash<quintptr, Built> kept;
    for (auto it = m_built.begin(); it != m_built.end(); ++it) {
        QWidget *widget = it->widget;
        if (!widget)
            continue;
        const auto next = nextIndex.constFind(it.key());
        const bool stays = next != nextIndex.cend();
        const Row &old = m_rows[it->index];
        const bool sameWidget = stays && (rows[*next].owned ? rows[*next].owned == widget
                                                            : old.reusable && rows[*next].reusable && !old.owned);
        const int drawnAt = widget->isVisibleTo(viewport()) ? widget->y() + scroll : -1;
        if (sameWidget) {
            kept.insert(it.key(), {widget, moving ? drawnAt : -1, *next, it->owned, it->waitsToShow});
            continue;
        }
        drop(widget, it->owned);
        if (stays && moving && drawnAt >= 0)
            kept.insert(it.key(), {nullptr, drawnAt, *next, false});
    }
    m_built = kept;
    m_spareRows = std::exchange(m_rows, std::move(rows));
    m_spareRows.clear();

    m_tops.resize(m_rows.size());
    int y = m_top;
    for (int i = 0; i < m_rows.size(); ++i) {
        m_tops[i] = y;
        y += m_rows[i].height + (i + 1 < m_rows.size() ? m_spacing : 0);
    }
    m_contentHeight = y + m_bottom;
    updateGeometry();

    if (moving) {
        // The rows that come in are see-through at the spring's first frame:
        // they are built from the next turn on, so the turn of the change
        // (a search over every row, the new list) builds none of them.
        m_comingWait = true;
        m_transition = 0;
        ViewAnimation::animate(this, "transition", 1.0, ViewTiming::spring(), [this] { finishTransition(); });
        // The spring's frame at its start draws what was there before: the
        // rows that stay where they stood, those that come in at no opacity
        // (a sheet's first rows as nothing at all). It starts at its second
        // frame, so the first the window draws already shows the change.
        if (QPropertyAnimation *spring = ViewAnimation::running(this, "transition"))
            spring->setCurrentTime(std::min(animationFrameMs, spring->duration()));
    } else if (ViewAnimation::running(this, "transition")) {
        // A change shown at once while a spring runs joins it: the rows that
        // stay go on fading in, those that come are built now and fade along.
        m_comingWait = false;
    } else {
        // Shown at once, the rows are built at once, whatever waited.
        m_holdBuilds = false;
        m_transition = 1;
        finishTransition();
    }
    layoutRows();
}

void VirtualRowList::setTransition(qreal transition)
{
    m_transition = transition;
    layoutRows();
}

void VirtualRowList::finishTransition()
{
    m_transition = 1;
    for (Built &built : m_built) {
        built.from = -1;
        if (built.widget && built.widget->graphicsEffect() && built.widget->graphicsEffect()->objectName() == fadeName)
            built.widget->setGraphicsEffect(nullptr);
    }
    layoutRows();
}

void VirtualRowList::showWaitingRows()
{
    bool shown = false;
    for (Built &built : m_built) {
        if (!std::exchange(built.waitsToShow, false) || !built.widget)
            continue;
        built.widget->show();
        shown = true;
    }
    // The rows' first paint is this turn's work; building goes on in the
    // next, in the ahead slice's next turn.
    if (shown) {
        m_holdBuilds = true;
        startSlice(m_ahead, &VirtualRowList::buildAhead);
    }
}

void VirtualRowList::ensureVisible(quintptr key)
{
    const auto row = std::find_if(m_rows.cbegin(), m_rows.cend(), [key](const Row &r) { return r.key == key; });
    if (row == m_rows.cend())
        return;
    const qsizetype index = row - m_rows.cbegin();
    QScrollBar *bar = verticalScrollBar();
    const int top = m_tops[index];
    const int bottom = top + row->height;
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
}

void VirtualRowList::updateGeometry()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

void VirtualRowList::layoutRows()
{
    if (m_laying)
        return;
    m_laying = true;
    const int scroll = verticalScrollBar()->value();
    const int page = std::max(viewport()->height(), 1);
    // A screen above and below is built ahead, so a scroll shows rows at once.
    const int bandTop = scroll - page;
    const int bandBottom = scroll + 2 * page;
    const auto first = std::upper_bound(m_tops.cbegin(), m_tops.cend(), bandTop);
    int start = int(first - m_tops.cbegin()) - 1;
    start = std::max(start, 0);
    const int width = viewport()->width() - m_left - m_right;

    // The budgets hold for an event-loop turn: a change lays the rows out
    // more than once in the turn it comes in (and each frame of its spring).
    if (!m_turnReset) {
        m_turnReset = true;
        QTimer::singleShot(0, this, [this] {
            m_builtThisTurn = 0;
            m_builtRowThisTurn = false;
            m_turnReset = false;
            // Rows still waiting to show were built in an earlier turn now.
            m_holdBuilds = m_holdBuilds || m_show.due;
        });
    }
    QElapsedTimer building;
    building.start();
    const qint64 spentBefore = m_builtThisTurn;
    // What the ahead slice's turn did before it counts in its budgets; a
    // row is built all the same.
    const auto spent = [&] { return spentBefore + building.nsecsElapsed(); };
    bool deferred = false;
    bool builtOne = spentBefore > 0;
    QSet<quintptr> inBand;
    const auto inView = [&](int i) { return m_tops[i] + m_rows[i].height >= scroll && m_tops[i] <= scroll + page; };
    // The rows in view are built first, the screens around them after.
    QList<int> order;
    for (int i = start; i < m_rows.size() && m_tops[i] <= bandBottom; ++i) {
        if (m_tops[i] + m_rows[i].height >= bandTop && inView(i))
            order.append(i);
    }
    for (int i = start; i < m_rows.size() && m_tops[i] <= bandBottom; ++i) {
        if (m_tops[i] + m_rows[i].height >= bandTop && !inView(i))
            order.append(i);
    }
    for (const int i : std::as_const(order)) {
        const Row &row = m_rows[i];
        inBand.insert(row.key);
        Built &built = m_built[row.key];
        built.index = i;
        if (!built.widget) {
            const qint64 budget = inView(i) ? inViewBudgetNanoseconds : aheadBudgetNanoseconds;
            if (!row.owned
                && (m_holdBuilds || (builtOne && spent() + m_spentBeforeSlice > budget) || (m_comingWait && built.from < 0))) {
                deferred = true;
                continue;
            }
            QWidget *widget = row.owned ? row.owned.data() : (m_builder ? m_builder(row) : nullptr);
            if (!widget)
                continue;
            builtOne = builtOne || !row.owned;
            m_builtRowThisTurn = m_builtRowThisTurn || !row.owned;
            widget->setParent(viewport());
            built.widget = widget;
            built.owned = bool(row.owned);
            if (m_transition < 1 && built.from < 0) {
                // Each frame of the spring blends the row at its opacity.
                auto *fade = new BufferedOpacityEffect(widget);
                fade->setObjectName(fadeName);
                widget->setGraphicsEffect(fade);
                // Nearly see-through at first, it shows a turn later unseen.
                built.waitsToShow = !row.owned;
            }
        }
        // A change shown at once ends the fade: the row shows now.
        if (built.waitsToShow && m_transition >= 1)
            built.waitsToShow = false;
        if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(built.widget->graphicsEffect());
            fade && fade->objectName() == fadeName)
            fade->setOpacity(std::clamp(m_transition, 0.0, 1.0));
        const int target = m_tops[i];
        const int y = built.from >= 0 ? int(std::lround(built.from + (target - built.from) * m_transition)) : target;
        built.widget->setGeometry(m_left + row.indent, y - scroll, std::max(width - row.indent, 0), row.height);
        if (built.waitsToShow) {
            startSlice(m_show, &VirtualRowList::showWaitingRows);
        } else if (built.widget->isHidden()) {
            built.widget->show();
        }
    }
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (inBand.contains(it.key())) {
            ++it;
            continue;
        }
        if (QWidget *widget = it->widget)
            drop(widget, it->owned);
        it = m_built.erase(it);
    }
    if (m_show.due && std::none_of(m_built.cbegin(), m_built.cend(), [](const Built &b) { return b.waitsToShow; }))
        m_show.due = false;
    m_builtThisTurn = spent();
    m_laying = false;
    if (deferred)
        startSlice(m_ahead, &VirtualRowList::buildAhead);
}

void VirtualRowList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateGeometry();
    layoutRows();
}

void VirtualRowList::scrollContentsBy(int, int)
{
    layoutRows();
}

} // namespace doveraz
