#include "Doveraz/Chat/Views/ConversationHistoryView.h"

#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/LiveQuery.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TintedIcon.h"
#include "Platform/UI/ViewAnimation.h"

#include <QEvent>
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

} // namespace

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
    }

    std::vector<Row> rows;

    int estimate(const MessageBubble::Contents &contents) const
    {
        const int line = fontMetrics().lineSpacing();
        const int columns = qMax(20, (width() - 2 * listPadding - 60) / qMax(1, fontMetrics().averageCharWidth()));
        const int lines = 1 + int(contents.message.count(QLatin1Char('\n'))) + int(contents.message.size()) / columns;
        return lines * line + 20 + 4 + line;
    }

    int rowWidth() const { return qMax(100, width() - 2 * listPadding); }

    // Adds, keeps, rebuilds or drops rows so they match the messages in order.
    void setContents(const QList<MessageBubble::Contents> &contents)
    {
        std::vector<Row> next;
        next.reserve(size_t(contents.size()));
        // The common case is an unchanged prefix with messages appended.
        size_t kept = 0;
        while (kept < rows.size() && kept < size_t(contents.size()) && rows[kept].contents == contents[qsizetype(kept)])
            ++kept;
        QHash<QUuid, size_t> remaining;
        for (size_t i = kept; i < rows.size(); ++i)
            remaining.insert(rows[i].contents.id, i);
        for (size_t i = 0; i < kept; ++i)
            next.push_back(rows[i]);
        for (qsizetype i = qsizetype(kept); i < contents.size(); ++i) {
            const auto found = remaining.constFind(contents[i].id);
            if (found != remaining.constEnd() && rows[*found].contents == contents[i]) {
                next.push_back(rows[*found]);
                rows[*found].bubble = nullptr;
                continue;
            }
            next.push_back({contents[i], nullptr, estimate(contents[i])});
        }
        for (size_t i = kept; i < rows.size(); ++i)
            delete rows[i].bubble;
        rows = std::move(next);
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

    // Builds the bubbles of the rows that intersect the span; measures them.
    void buildRows(int top, int bottom)
    {
        if (rows.empty())
            return;
        bool changed = false;
        auto first = std::upper_bound(m_tops.begin(), m_tops.end(), top);
        size_t index = first == m_tops.begin() ? 0 : size_t(first - m_tops.begin()) - 1;
        for (; index < rows.size() && m_tops[index] <= bottom; ++index) {
            Row &row = rows[index];
            if (row.bubble)
                continue;
            row.bubble = new MessageBubble(row.contents, this);
            row.bubble->installEventFilter(m_owner);
            row.bubble->setAvailableWidth(rowWidth());
            row.bubble->show();
            changed |= measure(row);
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
        for (Row &row : rows) {
            if (row.bubble) {
                row.bubble->setAvailableWidth(rowWidth());
                measure(row);
            } else {
                row.height = estimate(row.contents);
            }
        }
        relayout();
    }

private:
    ConversationHistoryView *m_owner;
    std::vector<int> m_tops;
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
        m_rows->buildRows(value, value + m_scrollArea->viewport()->height());
    });

    FetchDescriptor descriptor;
    descriptor.sortBy = std::move(sortBy);
    m_query = std::make_unique<LiveQuery<LLMConversationMessage>>(modelContext, descriptor);
    connect(m_query.get(), &LiveQueryBase::changed, this, &ConversationHistoryView::applyResults);
    m_rows->resize(m_scrollArea->viewport()->width(), 0);
    applyResults();
}

ConversationHistoryView::~ConversationHistoryView() = default;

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

void ConversationHistoryView::applyResults()
{
    const QList<LLMConversationMessage *> messages = m_query->results();
    QList<MessageBubble::Contents> contents;
    contents.reserve(messages.size());
    for (const LLMConversationMessage *message : messages)
        contents.append(MessageBubble::Contents::of(*message));
    const int before = rowCount();
    m_rows->setContents(contents);
    if (rowCount() != before)
        scrollToBottom();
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
        m_rows->buildRows(bottom - viewportHeight, bottom);
    }
    const int end = qMax(0, m_rows->height() - viewportHeight);
    bar->setRange(0, end);
    m_scrolledToID = m_rows->rows.back().contents.id;
    if (!animated) {
        m_followingBottom = false;
        ViewAnimation::animate(bar, "value", end, 0);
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
        m_rows->buildRows(value, value + m_scrollArea->viewport()->height());
        // Kept at the bottom; a scroll on its way there goes on to the new one.
        if (atBottom)
            scrollToBottom(m_followingBottom);
    } else if (event->type() == QEvent::LayoutRequest) {
        if (auto *bubble = qobject_cast<MessageBubble *>(watched)) {
            // A markdown view finished its build after the row was measured.
            QTimer::singleShot(0, this, [this, bubble = QPointer<MessageBubble>(bubble)] {
                const bool atBottom = isAtBottom();
                if (!bubble || !m_rows->remeasure(bubble))
                    return;
                m_rows->relayout();
                // Whoever was at the newest message stays there.
                if (atBottom)
                    scrollToBottom(m_followingBottom);
            });
        }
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
