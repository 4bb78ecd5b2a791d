#include "Doveraz/Chat/Views/ConversationHistoryView.h"

#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/RetainedWork.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TintedIcon.h"
#include "Platform/UI/ViewAnimation.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QPointer>
#include <QHBoxLayout>
#include <QIcon>
#include <QPalette>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace doveraz {

namespace {

constexpr int rowSpacing = 16;
constexpr int listPadding = 16;
constexpr int historyScrollMs = 250;
// A sheet of a transcript opens tall enough to read a few exchanges; the
// user may make it smaller down to the minimum.
constexpr QSize minimumSheetSize{600, 400};
constexpr QSize sheetSize{640, 600};
constexpr int closeIconSize = 22;
// Bubbles built in one turn of the event loop, by time: a screenful of
// markdown replies takes several turns, so the sheet keeps answering.
constexpr qint64 buildBudgetMs = 4;

// The fields a row shows, in the order read.
const QStringList &rowFields()
{
    static const QStringList fields{QStringLiteral("id"), QStringLiteral("message"), QStringLiteral("role"),
                                    QStringLiteral("dateSent")};
    return fields;
}

} // namespace

// Every stored message as its row shows it, in the sheet's order; the first
// `unchanged` are the previous read's own, shared with its rows.
struct ConversationHistoryView::Read
{
    QList<MessageBubble::Contents> contents;
    qsizetype unchanged = 0;

    // On the reader's thread: the stored messages, compared there with the
    // previous read so the sheet neither compares nor frees the thousands
    // that stayed.
    static Read of(ModelContext &context, const FetchDescriptor &descriptor,
                   const QList<MessageBubble::Contents> &previous)
    {
        const QList<StoredValues> stored = context.fetchValues(LLMConversationMessage::schema(), descriptor, rowFields());
        Read read;
        read.contents.reserve(stored.size());
        for (const StoredValues &row : stored) {
            MessageBubble::Contents contents{row.values[0].toUuid(), row.values[1].toString(),
                                             row.values[2].toString(), row.values[3].toDateTime()};
            const qsizetype at = read.contents.size();
            if (read.unchanged == at && at < previous.size() && previous[at] == contents) {
                read.contents.append(previous[at]);
                ++read.unchanged;
            } else {
                read.contents.append(std::move(contents));
            }
        }
        return read;
    }
};

// The rows of the history, placed by hand: each row has a height (estimated
// until its bubble is built, measured after), and only rows that come into
// view get a bubble.
class ConversationHistoryView::Rows : public QWidget
{
public:
    struct Row
    {
        MessageBubble::Contents contents;
        MessageBubble *bubble = nullptr;
        int height = 0;
    };

    explicit Rows(ConversationHistoryView *owner)
        : QWidget(nullptr)
        , m_owner(owner)
    {
        setObjectName(QStringLiteral("historyRows"));
        setAutoFillBackground(false);
        // A timer, not a posted call: calls posted in this turn still run in
        // it, a timer started now runs on the next.
        m_turnEnd.setSingleShot(true);
        m_turnEnd.setInterval(0);
        connect(&m_turnEnd, &QTimer::timeout, this, [this] {
            m_turnStarted = false;
            m_tookInRead = false;
            m_builtInTurn = false;
        });
    }

    std::vector<Row> rows;

    // A row's height before its bubble is built, from its text's lines at
    // the list's width; made once for many rows.
    struct Estimate
    {
        int line;
        int columns;

        int operator()(const MessageBubble::Contents &contents) const
        {
            const int lines = 1 + int(contents.message.count(QLatin1Char('\n'))) + int(contents.message.size()) / columns;
            return lines * line + 20 + 4 + line;
        }
    };

    Estimate estimate() const
    {
        const QFontMetrics metrics = fontMetrics();
        return {metrics.lineSpacing(),
                qMax(20, (width() - 2 * listPadding - 60) / qMax(1, metrics.averageCharWidth()))};
    }

    int rowWidth() const { return qMax(100, width() - 2 * listPadding); }

    // Adds, keeps, rebuilds or drops rows so they match the messages in
    // order; the first `unchanged` messages are known to be those of the
    // rows already there (the common case: messages appended).
    void setContents(const QList<MessageBubble::Contents> &contents, qsizetype unchanged)
    {
        const size_t kept = size_t(std::min({unchanged, contents.size(), qsizetype(rows.size())}));
        std::vector<Row> tail(std::make_move_iterator(rows.begin() + qsizetype(kept)),
                              std::make_move_iterator(rows.end()));
        rows.resize(kept);
        rows.reserve(size_t(contents.size()));
        QHash<QUuid, size_t> remaining;
        for (size_t i = 0; i < tail.size(); ++i)
            remaining.insert(tail[i].contents.id, i);
        const Estimate estimated = estimate();
        for (qsizetype i = qsizetype(kept); i < contents.size(); ++i) {
            const auto found = remaining.constFind(contents[i].id);
            if (found != remaining.constEnd() && tail[*found].contents == contents[i]) {
                rows.push_back(tail[*found]);
                tail[*found].bubble = nullptr;
                continue;
            }
            rows.push_back({contents[i], nullptr, estimated(contents[i])});
        }
        for (const Row &row : tail)
            delete row.bubble;
        relayout();
    }

    // Tops of the rows and the whole height, then the built bubbles placed.
    void relayout()
    {
        m_tops.resize(rows.size());
        int y = listPadding;
        for (size_t i = 0; i < rows.size(); ++i) {
            m_tops[i] = y;
            y += rows[i].height + rowSpacing;
        }
        const int total = rows.empty() ? 2 * listPadding : y - rowSpacing + listPadding;
        const QWidget *viewport = parentWidget();
        const int height = qMax(total, viewport ? viewport->height() : 0);
        if (size() != QSize(width(), height))
            resize(width(), height);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].bubble)
                rows[i].bubble->setGeometry(listPadding, m_tops[i], rowWidth(), rows[i].height);
        }
    }

    enum class From { Top, Bottom };

    // Builds the bubbles of the rows that intersect the span and measures
    // them, nearest `from` first, while the turn's budget lasts but at least
    // one, none in a turn that took in a read; the rest are built on the
    // next turns (the owner's buildLater()).
    void buildRows(int top, int bottom, From from)
    {
        if (rows.empty())
            return;
        const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), top);
        const size_t begin = first == m_tops.begin() ? 0 : size_t(first - m_tops.begin()) - 1;
        size_t end = begin;
        while (end < rows.size() && m_tops[end] <= bottom)
            ++end;
        bool changed = false;
        // The first bubble counts in the turn's budget as well.
        startTurn();
        for (size_t step = 0; step < end - begin; ++step) {
            Row &row = rows[from == From::Top ? begin + step : end - 1 - step];
            if (row.bubble)
                continue;
            if (m_tookInRead || (m_builtInTurn && !withinTurnBudget())) {
                m_owner->buildLater();
                break;
            }
            const qint64 started = m_turnClock.nsecsElapsed();
            row.bubble = new MessageBubble(row.contents, this);
            row.bubble->installEventFilter(m_owner);
            row.bubble->setAvailableWidth(rowWidth());
            row.bubble->show();
            changed |= measure(row);
            m_builtInTurn = true;
            m_bubbleNanos = m_turnClock.nsecsElapsed() - started;
        }
        if (changed)
            relayout();
    }

    // The bubble's height at the row width; true when it differs from the known one.
    bool measure(Row &row)
    {
        QLayout *layout = row.bubble->layout();
        layout->activate();
        const int width = rowWidth();
        const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                       : layout->totalSizeHint().height();
        if (height == row.height)
            return false;
        row.height = height;
        return true;
    }

    bool remeasure(MessageBubble *bubble)
    {
        for (Row &row : rows) {
            if (row.bubble == bubble)
                return measure(row);
        }
        return false;
    }

    void rewidth()
    {
        const Estimate estimated = estimate();
        for (Row &row : rows) {
            if (row.bubble) {
                row.bubble->setAvailableWidth(rowWidth());
                measure(row);
            } else {
                row.height = estimated(row.contents);
            }
        }
        relayout();
    }

    // Whether this turn of the event loop may build another bubble: one as
    // long as the last still fits. Its clock starts with the turn's first
    // work on the rows.
    bool withinTurnBudget()
    {
        startTurn();
        return m_turnClock.nsecsElapsed() + m_bubbleNanos < buildBudgetMs * 1000000;
    }

    // Before a read is taken in: the turn that takes in one builds no
    // bubble (their texts' first builds would join it), the next turns do.
    void takingInRead()
    {
        startTurn();
        m_tookInRead = true;
    }

private:
    void startTurn()
    {
        if (m_turnStarted)
            return;
        m_turnStarted = true;
        m_turnClock.start();
        m_turnEnd.start();
    }

    ConversationHistoryView *m_owner;
    std::vector<int> m_tops;
    QElapsedTimer m_turnClock;
    QTimer m_turnEnd;
    bool m_turnStarted = false;
    bool m_tookInRead = false;
    // At least one bubble a turn, whatever asked (the relayout after one
    // moves the scroll bar, which asks again).
    bool m_builtInTurn = false;
    // What the last bubble took to build and measure.
    qint64 m_bubbleNanos = 0;
};

QList<SortDescriptor> ConversationHistoryView::defaultSortOrder()
{
    return {SortDescriptor::forward(QStringLiteral("dateSent"))};
}

ConversationHistoryView::ConversationHistoryView(ModelContext &modelContext, QWidget *parent)
    : ConversationHistoryView(modelContext, defaultSortOrder(), parent)
{
}

ConversationHistoryView::ConversationHistoryView(ModelContext &modelContext, QList<SortDescriptor> sortBy,
                                                 QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("conversationHistoryView"));
    setWindowTitle(QStringLiteral("History"));
    // The history's texts build on a budget of their own, not the chat window's.
    MarkdownBuildQueue::provide(this);
    setMinimumSize(minimumSheetSize);
    resize(sheetSize);
    setWindowModality(Qt::WindowModal);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 12, 12, 0);
    header->addStretch(1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeHistoryButton"));
    // In the secondary text colour, as a quiet close control.
    m_close->setIcon(QIcon(tintedPixmap(symbolIcon(QStringLiteral("xmark.circle.fill"))
                                            .pixmap(QSize(closeIconSize, closeIconSize), devicePixelRatioF()),
                                        palette().color(QPalette::PlaceholderText))));
    m_close->setIconSize(QSize(closeIconSize, closeIconSize));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    header->addWidget(m_close);
    layout->addLayout(header);
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("historyScroll"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(false);
    m_rows = new Rows(this);
    m_scrollArea->setWidget(m_rows);
    m_scrollArea->viewport()->installEventFilter(this);
    layout->addWidget(m_scrollArea, 1);
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // The jump to the bottom has built from there already.
        if (m_jumpingToBottom)
            return;
        m_rows->buildRows(value, value + m_scrollArea->viewport()->height(), Rows::From::Top);
    });

    m_descriptor.sortBy = std::move(sortBy);
    m_container = &modelContext.container();
    m_reader = std::make_unique<ModelActor>(*m_container, QStringLiteral("history"));
    connect(&modelContext, &ModelContext::storeDidChange, this, &ConversationHistoryView::read);
    m_rows->resize(m_scrollArea->viewport()->width(), 0);
    read();
}

ConversationHistoryView::~ConversationHistoryView()
{
    // The last read's list, and the rows' share of it, are let go on the
    // reader, as every read before it.
    m_reader->run([dropped = std::move(m_lastRead), rows = std::move(m_rows->rows)](ModelContext &) {});
    // Closing the sheet does not wait for the reader (a read may be under
    // way): it ends on a worker, and the store waits for it before it closes.
    letGoOnWorker(*m_container, std::move(m_reader));
}

int ConversationHistoryView::rowCount() const
{
    return int(m_rows->rows.size());
}

QList<MessageBubble::Contents> ConversationHistoryView::rows() const
{
    QList<MessageBubble::Contents> contents;
    contents.reserve(qsizetype(m_rows->rows.size()));
    for (const Rows::Row &row : m_rows->rows)
        contents.append(row.contents);
    return contents;
}

MessageBubble *ConversationHistoryView::bubbleAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_rows->rows[size_t(row)].bubble;
}

int ConversationHistoryView::builtRowCount() const
{
    return int(std::count_if(m_rows->rows.begin(), m_rows->rows.end(), [](const Rows::Row &row) { return row.bubble; }));
}

void ConversationHistoryView::read()
{
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    m_readAgain = false;
    auto *watcher = new QFutureWatcher<Read>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_reading = false;
        try {
            applyResults(watcher->future().takeResult());
        } catch (const std::exception &error) {
            // The rows read before stay.
            Console::line(QStringLiteral("Store live query %1 error: %2")
                              .arg(LLMConversationMessage::schema().name, QString::fromUtf8(error.what())));
        }
        if (m_readAgain)
            read();
    });
    watcher->setFuture(m_reader->run([descriptor = m_descriptor, previous = m_lastRead](ModelContext &context) {
        return Read::of(context, descriptor, previous);
    }));
}

void ConversationHistoryView::applyResults(Read read)
{
    const int before = rowCount();
    const bool first = !m_loaded;
    m_loaded = true;
    m_rows->takingInRead();
    m_rows->setContents(read.contents, read.unchanged);
    // The previous read's list is let go on the reader: what it alone held
    // is freed there.
    m_reader->run([dropped = std::exchange(m_lastRead, std::move(read.contents))](ModelContext &) {});
    // The sheet opens at the newest messages, without a scroll from the top.
    if (rowCount() != before)
        scrollToBottom(!first && ViewAnimation::enabled() && isVisible());
}

void ConversationHistoryView::scrollToBottom()
{
    scrollToBottom(ViewAnimation::enabled() && isVisible());
}

void ConversationHistoryView::scrollToBottom(bool animated)
{
    if (m_rows->rows.empty())
        return;
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    const int viewportHeight = m_scrollArea->viewport()->height();
    // Built rows may turn out taller or shorter than estimated: settle twice
    // before choosing where to go; the bar stays where it is meanwhile.
    for (int pass = 0; pass < 2; ++pass) {
        const int bottom = m_rows->height();
        m_rows->buildRows(bottom - viewportHeight, bottom, Rows::From::Bottom);
    }
    const int end = qMax(0, m_rows->height() - viewportHeight);
    bar->setRange(0, end);
    m_scrolledToID = m_rows->rows.back().contents.id;
    if (!animated) {
        m_followingBottom = false;
        m_jumpingToBottom = true;
        ViewAnimation::animate(bar, "value", end, 0);
        m_jumpingToBottom = false;
        return;
    }
    // Until it arrives the view counts as at the bottom, so a row measured
    // meanwhile moves the goal instead of stopping the scroll short.
    m_followingBottom = true;
    const QPointer<ConversationHistoryView> self(this);
    ViewAnimation::animate(bar, "value", end, historyScrollMs, [self] {
        if (self)
            self->m_followingBottom = false;
    });
}

void ConversationHistoryView::buildLater()
{
    // A turn of its own, after the rows' turn has ended (its timer started
    // first); the texts' slices the bubbles ask for take others.
    SliceScheduler::shared().postOnce(this, m_buildPosted, [this] { buildPending(); });
}

void ConversationHistoryView::remeasureLater(MessageBubble *bubble)
{
    // Measured again in a turn of their own, all that came in meanwhile at
    // once: one relayout of the rows, not one per bubble.
    if (!m_remeasure.contains(bubble))
        m_remeasure.append(bubble);
    SliceScheduler::shared().postOnce(this, m_remeasurePosted, [this] {
        const bool atBottom = isAtBottom();
        bool changed = false;
        for (const QPointer<MessageBubble> &bubble : std::exchange(m_remeasure, {}))
            changed |= bubble && m_rows->remeasure(bubble);
        if (!changed)
            return;
        m_rows->relayout();
        // Whoever was at the newest message stays there.
        if (atBottom)
            scrollToBottom(m_followingBottom);
    });
}

void ConversationHistoryView::buildPending()
{
    // Whoever is at the newest message stays there as the rows above it are built.
    if (isAtBottom()) {
        scrollToBottom(m_followingBottom);
        return;
    }
    const int value = m_scrollArea->verticalScrollBar()->value();
    m_rows->buildRows(value, value + m_scrollArea->viewport()->height(), Rows::From::Top);
}

bool ConversationHistoryView::isAtBottom() const
{
    const QScrollBar *bar = m_scrollArea->verticalScrollBar();
    return m_followingBottom || bar->value() >= bar->maximum();
}

bool ConversationHistoryView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scrollArea->viewport() && event->type() == QEvent::Resize) {
        const bool atBottom = isAtBottom();
        if (m_rows->width() != m_scrollArea->viewport()->width()) {
            m_rows->resize(m_scrollArea->viewport()->width(), m_rows->height());
            m_rows->rewidth();
        } else {
            m_rows->relayout();
        }
        const int value = m_scrollArea->verticalScrollBar()->value();
        m_rows->buildRows(value, value + m_scrollArea->viewport()->height(), Rows::From::Top);
        // Kept at the bottom; a scroll on its way there goes on to the new one.
        if (atBottom)
            scrollToBottom(m_followingBottom);
    } else if (event->type() == QEvent::LayoutRequest) {
        // A markdown view finished its build after the row was measured.
        if (auto *bubble = qobject_cast<MessageBubble *>(watched))
            remeasureLater(bubble);
    }
    return QDialog::eventFilter(watched, event);
}

void ConversationHistoryView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The sheet opens at the newest messages: there is nothing on screen yet
    // to scroll from, and a scroll from the top would build every row it
    // passes.
    scrollToBottom(false);
}

} // namespace doveraz
