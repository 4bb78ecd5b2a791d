#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <utility>

namespace doveraz {

// A vertical list of rows of known heights that builds a widget only for the
// rows in view (and a screen's worth around them) and deletes those that
// leave it, so a list of fifty thousand rows costs what one screen costs.
// Rows in view are built at once; those around it over the next event-loop
// turns, a few milliseconds' worth per turn. Rows that fade in are shown in
// the turn after the one that built them, and that turn builds none: a row's
// first paint costs about what building it did, and a turn that did both
// held the window twice as long as either.
//
// Rows are named by a key. Setting new rows keeps the widget of a row whose
// key stays and that is marked reusable; every other shown row is built
// again. With animations on, a change moves the rows that stay from where
// they were to where they go along a spring, and fades in the rows that come.
class VirtualRowList : public QAbstractScrollArea
{
    Q_OBJECT
    Q_PROPERTY(qreal transition READ transition WRITE setTransition)

public:
    struct Row
    {
        // Names the row across lists of rows: any value unique in the list,
        // such as the address of the record the row shows.
        quintptr key = 0;
        int height = 0;
        int indent = 0;          // space on the left, beyond the list's margin
        bool reusable = false;   // its widget survives a new list of rows
        // What the builder is given to make the row's widget.
        int kind = 0;
        void *item = nullptr;
        // Or a widget its owner keeps: the list only shows, places and hides it.
        QPointer<QWidget> owned;
    };
    // Makes the widget of a row that is not owned; the list parents it and
    // deletes it when it leaves the view.
    using Builder = std::function<QWidget *(const Row &row)>;

    explicit VirtualRowList(QWidget *parent = nullptr);
    ~VirtualRowList() override;

    void setBuilder(Builder builder) { m_builder = std::move(builder); }
    void setMargins(int left, int top, int right, int bottom);
    void setSpacing(int spacing);

    // The rows to show now. animated: the shown rows move to their new places.
    void setRows(QList<Row> rows, bool animated);
    // An empty list to fill with the next rows: the one the last setRows()
    // replaced, which keeps its room. Tens of thousands of rows in memory
    // never written to cost a page fault per few dozen rows.
    QList<Row> takeSpareRows() { return std::exchange(m_spareRows, {}); }

    int rowCount() const { return int(m_rows.size()); }
    // The widget of a row while it is built (in view), else null.
    QWidget *widget(quintptr key) const;
    // The row widgets built now, top to bottom.
    QList<QWidget *> builtWidgets() const;
    int contentHeight() const { return m_contentHeight; }
    // Rows in or around the view are still to be built or shown, in the
    // turns to come, or some were built in this turn.
    bool isBuilding() const { return m_ahead.due || m_show.due || m_builtRowThisTurn; }
    // Scrolls so that the row is in view.
    void ensureVisible(quintptr key);

    qreal transition() const { return m_transition; }
    void setTransition(qreal transition);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Built
    {
        QPointer<QWidget> widget;
        int from = -1;   // content y where a moving row started; -1: it came in
        int index = -1;  // the row's place in m_rows
        bool owned = false;
        bool waitsToShow = false;   // built to fade in, shown in the next turn
    };

    void updateGeometry();
    void layoutRows();
    // Takes a row's widget out of view; one it does not own is deleted a
    // few at a time in later turns.
    void drop(QWidget *widget, bool owned);
    void finishTransition();
    // Shows the rows built in the last turn to fade in; this turn builds none.
    void showWaitingRows();
    // The rows around the view still to build, in a turn of their own.
    void buildAhead();
    // A few of the rows dropped, deleted.
    void deleteLeaving();

    // Work for a later turn of the shared SliceScheduler, whose slices of
    // long work (other lists', the board's cards, a chat's texts) never share
    // a turn; a slice no longer due passes its turn doing nothing.
    struct Slice
    {
        bool due = false;
        bool posted = false;
    };
    void startSlice(Slice &slice, void (VirtualRowList::*run)());

    QList<Row> m_rows;
    QList<Row> m_spareRows;
    QList<int> m_tops;
    QHash<quintptr, Built> m_built;
    Builder m_builder;
    int m_contentHeight = 0;
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    int m_spacing = 0;
    qreal m_transition = 1;
    bool m_laying = false;
    // Time spent building rows in this event-loop turn.
    qint64 m_builtThisTurn = 0;
    bool m_builtRowThisTurn = false;
    bool m_turnReset = false;
    // A change is animating in: rows that come in wait for the next turn.
    bool m_comingWait = false;
    Slice m_ahead;
    Slice m_show;
    // While the ahead slice lays the rows out: what its turn spent before it.
    qint64 m_spentBeforeSlice = 0;
    // Rows were shown in this turn: building waits for the ahead slice.
    bool m_holdBuilds = false;
    QList<QPointer<QWidget>> m_leaving;   // dropped rows not yet deleted
    Slice m_leavingSlice;
};

} // namespace doveraz
