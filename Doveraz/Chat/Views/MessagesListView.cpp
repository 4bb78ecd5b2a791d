#include "Doveraz/Chat/Views/MessagesListView.h"

#include "Doveraz/Chat/Views/AIProcessingView.h"
#include "Doveraz/Chat/Views/Bubble.h"
#include "Doveraz/Chat/Views/ContextDepthControl.h"
#include "Doveraz/Chat/Views/FancyTextRenderingView.h"
#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"
#include "Doveraz/Chat/Views/MessageInputView.h"
#include "Doveraz/Chat/Views/MessageRow.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/Switch.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TranslucentBackground.h"
#include "Platform/UI/ViewAnimation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

namespace {

constexpr int headerAnimationMs = 200;
constexpr int messagesScrollMs = 150;
constexpr int bannerAnimationMs = 200;

// Behind the header, the transcript and the empty state: the window colour
// at this opacity over what lies beneath the pane.
constexpr qreal backgroundOpacity = 0.8;

void setWindowBackground(QWidget *widget)
{
    setTranslucentBackground(widget, QPalette::Window, backgroundOpacity);
}

} // namespace

bool operator==(const MessagesListView::Inputs &a, const MessagesListView::Inputs &b)
{
    return MessagesListView::shownOf(a) == MessagesListView::shownOf(b);
}

MessagesListView::Shown MessagesListView::shownOf(const Inputs &inputs)
{
    return {inputs.messages,
            inputs.composedMessage.get ? inputs.composedMessage.get() : QString(),
            inputs.autoFileSelectionEnabled.get ? inputs.autoFileSelectionEnabled.get() : false,
            inputs.autoFileSelectionDepth.get ? inputs.autoFileSelectionDepth.get() : 0,
            inputs.isProcessingAI,
            inputs.streamReasoningText};
}

MessagesListView::MessagesListView(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("messagesListView"));
    const QPointer<MessagesListView> self(this);

    // Context header: the switch, and the depth while it is on.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("contextHeader"));
    setWindowBackground(header);
    m_autoIncludeIcon = new QLabel(header);
    m_autoIncludeLabel = new QLabel(tr("Auto-include context"), header);
    m_autoIncludeLabel->setObjectName(QStringLiteral("autoIncludeContextLabel"));
    m_autoIncludeLabel->setTextFormat(Qt::PlainText);
    m_autoIncludeLabel->setFont(textStyleFont(TextStyle::footnote, m_autoIncludeLabel->font()));
    const int iconSide = m_autoIncludeLabel->fontMetrics().height();
    m_autoIncludeIcon->setPixmap(symbolIcon(QStringLiteral("wand.and.stars")).pixmap(iconSide, iconSide));
    m_autoInclude = new Switch(header);
    m_autoInclude->setObjectName(QStringLiteral("autoIncludeContextToggle"));
    m_autoInclude->setAccessibleName(m_autoIncludeLabel->text());
    auto *switchRow = new QHBoxLayout;
    switchRow->setSpacing(6);
    switchRow->addWidget(m_autoIncludeIcon);
    switchRow->addWidget(m_autoIncludeLabel);
    switchRow->addStretch(1);
    switchRow->addWidget(m_autoInclude);
    m_depthControl = new ContextDepthControl(m_inputs.autoFileSelectionDepth, [self] {
        if (self)
            self->rerender();
    }, header);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(14, 8, 14, 8);
    headerLayout->setSpacing(8);
    headerLayout->addLayout(switchRow);
    headerLayout->addWidget(m_depthControl);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    // Transcript, or the empty state.
    m_transcriptPages = new QStackedWidget(this);
    auto *emptyState = new QLabel(tr("No messages yet"), m_transcriptPages);
    emptyState->setObjectName(QStringLiteral("noMessagesLabel"));
    emptyState->setTextFormat(Qt::PlainText);
    emptyState->setForegroundRole(QPalette::PlaceholderText);
    emptyState->setAlignment(Qt::AlignCenter);
    setWindowBackground(emptyState);
    m_scrollArea = new QScrollArea(m_transcriptPages);
    m_scrollArea->setObjectName(QStringLiteral("messageTranscript"));
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A frameless transcript would hold the focus unseen; the wheel scrolls it.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    setWindowBackground(m_scrollArea->viewport());
    // Rows are as wide as the visible area, which shrinks when the scroll
    // bar appears: each row learns its width from there (see MessageRow).
    m_scrollArea->viewport()->installEventFilter(this);
    auto *rowsWidget = new QWidget;
    rowsWidget->setObjectName(QStringLiteral("messageRows"));
    m_rowsLayout = new QVBoxLayout(rowsWidget);
    m_rowsLayout->setContentsMargins(8, 12, 8, 12);
    m_rowsLayout->setSpacing(8);
    m_rowsLayout->addStretch(1); // short transcripts sit at the bottom, by the composer
    // The rows are as tall as their content and never squeezed: when rows
    // grow or come, the transcript grows before they are laid out, not on a
    // later turn after every row has been laid out shorter.
    m_rowsLayout->setSizeConstraint(QLayout::SetMinimumSize);
    m_scrollArea->setWidget(rowsWidget);
    // The scroll area fills its widget; the rows stand on the viewport's background.
    rowsWidget->setAutoFillBackground(false);
    // At the bottom the transcript stays there while rows grow (a text
    // rendered after its placeholder, a narrower pane) or are added; once the
    // user scrolls up it stays where they left it.
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (m_scrollingToLast || m_keepingTopRow)
            return;
        m_followingBottom = value >= bar->maximum();
        rememberTopRow();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!m_followingBottom) {
            keepTopRow();
            return;
        }
        if (m_scrollingToLast)
            animateToBottom();
        else
            bar->setValue(maximum);
    });
    m_transcriptPages->addWidget(emptyState);
    m_transcriptPages->addWidget(m_scrollArea);

    m_banner = new AIProcessingView(m_inputs.onCancel, this);
    m_banner->setVisible(false);

    m_composer = new MessageInputView({}, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(divider);
    layout->addWidget(m_transcriptPages, 1);
    auto *bannerMargins = new QVBoxLayout;
    bannerMargins->setContentsMargins(8, 0, 8, 6);
    bannerMargins->addWidget(m_banner);
    layout->addLayout(bannerMargins);
    layout->addWidget(m_composer);

    connect(m_autoInclude, &Switch::toggled, this, [this](bool on) {
        if (m_inputs.autoFileSelectionEnabled.set)
            m_inputs.autoFileSelectionEnabled.set(on);
        rerender();
    });

    m_shown = shownOf(m_inputs);
    apply(Shown(), true);
}

bool MessagesListView::render(Inputs inputs)
{
    const Shown previous = m_shown;
    m_inputs = std::move(inputs);
    m_shown = shownOf(m_inputs);
    if (m_shown == previous) {
        // The actions may be new even when nothing shown changed.
        m_banner->setOnCancel(m_inputs.onCancel);
        return false;
    }
    apply(previous, false);
    // Follow the conversation: a new last message, or the model starting work.
    const bool newLast = !m_shown.messages.isEmpty()
        && (previous.messages.isEmpty() || previous.messages.last().id != m_shown.messages.last().id);
    const bool startedWork = m_shown.isProcessingAI && !previous.isProcessingAI && !m_shown.messages.isEmpty();
    if (newLast || startedWork)
        scrollToLastMessage();
    return true;
}

void MessagesListView::rerender()
{
    render(m_inputs);
}

void MessagesListView::apply(const Shown &previous, bool first)
{
    if (first || m_shown.autoFileSelectionEnabled != previous.autoFileSelectionEnabled
        || m_shown.autoFileSelectionDepth != previous.autoFileSelectionDepth)
        updateHeader(!first);
    // The list a streamed update brings is the same list: its rows stay untouched.
    if (first || m_shown.messages != previous.messages)
        updateRows(m_shown.messages);

    m_banner->setOnCancel(m_inputs.onCancel);
    if (m_shown.isProcessingAI)
        m_banner->setText(m_shown.streamReasoningText);
    if (first || m_shown.isProcessingAI != previous.isProcessingAI)
        ViewAnimation::fade(m_banner, m_shown.isProcessingAI, first ? 0 : bannerAnimationMs);

    m_composer->setEnabled(!m_shown.isProcessingAI);
    const QPointer<MessagesListView> self(this);
    MessageInputView::Inputs composer;
    composer.composedMessage = m_inputs.composedMessage;
    composer.isAutoSelectEnabled = m_shown.autoFileSelectionEnabled;
    composer.autoSelectDepth = m_shown.autoFileSelectionDepth;
    composer.onSend = m_inputs.onSend;
    composer.edited = [self] {
        if (self)
            self->rerender();
    };
    m_composer->setInputs(std::move(composer));
}

void MessagesListView::updateHeader(bool animated)
{
    const bool on = m_shown.autoFileSelectionEnabled;
    {
        const QSignalBlocker block(m_autoInclude);
        m_autoInclude->setChecked(on);
    }
    m_autoIncludeLabel->setForegroundRole(on ? QPalette::Highlight : QPalette::PlaceholderText);
    m_autoIncludeIcon->setEnabled(on);
    m_depthControl->setDepth(m_inputs.autoFileSelectionDepth);
    if (on != m_depthControl->isVisibleTo(this) || !animated)
        ViewAnimation::fade(m_depthControl, on, animated ? headerAnimationMs : 0);
}

void MessagesListView::updateRows(const QList<Message> &messages)
{
    const qsizetype count = messages.size();
    // Rows of messages still shown in the same place stay as they are.
    qsizetype kept = 0;
    while (kept < m_rows.size() && m_firstBuilt + kept < count && m_rows[kept]->message() == messages[m_firstBuilt + kept])
        ++kept;
    // More new messages than a screen holds: the transcript opens anew at
    // its end, built from there up like a new one.
    if (count - (m_firstBuilt + kept) > firstScreenRows())
        kept = 0;
    while (m_rows.size() > kept)
        removeLastRow();
    if (m_rows.isEmpty())
        m_firstBuilt = count;
    for (qsizetype i = m_firstBuilt + m_rows.size(); i < count; ++i)
        appendRow(messages[i]);
    // A short transcript is built whole at once, shown or not; a long one
    // builds its newest screen once the transcript has its size (see
    // buildFirstScreen), the rest in later turns.
    if (!hasItsSize() && m_firstBuilt > 0 && count <= firstScreenRows()) {
        while (m_firstBuilt > 0)
            buildOlderRow();
        showFilledBlocks();
    }
    buildFirstScreen();
    if (m_firstBuilt > 0)
        postBuildSlice();
    m_transcriptPages->setCurrentIndex(messages.isEmpty() ? 0 : 1);
}

bool MessagesListView::hasItsSize() const
{
    return m_scrollArea->viewport()->isVisible();
}

void MessagesListView::buildFirstScreen()
{
    if (m_firstBuilt == 0 || !hasItsSize())
        return;
    // From the bottom up, until the rows (at the width they show at, so
    // each is laid out once) reach the top of the view: older rows follow
    // above, so the transcript's top margin is not on screen.
    const int height = m_scrollArea->viewport()->height();
    const int spacing = m_rowsLayout->spacing();
    int filled = m_rowsLayout->contentsMargins().bottom() - spacing;
    for (auto row = m_rows.crbegin(); row != m_rows.crend() && filled < height; ++row)
        filled += (*row)->sizeHint().height() + spacing;
    if (filled >= height)
        return;
    while (m_firstBuilt > 0 && filled < height) {
        buildOlderRow();
        filled += m_rows.first()->sizeHint().height() + spacing;
    }
    showFilledBlocks();
}

void MessagesListView::showFilledBlocks()
{
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (QWidget *block = m_rowsLayout->itemAt(i)->widget(); block && block->isHidden())
            block->show();
    }
}

QWidget *MessagesListView::addBlock(bool atTop)
{
    auto *block = new QWidget(m_scrollArea->widget());
    block->setObjectName(QStringLiteral("messageRowBlock"));
    auto *layout = new QVBoxLayout(block);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(m_rowsLayout->spacing());
    if (atTop) {
        // Hidden while it fills: the block is laid out once, when shown.
        block->hide();
        m_rowsLayout->insertWidget(1, block); // after the stretch
        block->lower();                       // children stay in transcript order
    } else {
        m_rowsLayout->addWidget(block);
        block->show();
    }
    return block;
}

QWidget *MessagesListView::openBlock() const
{
    QWidget *top = m_rows.isEmpty() ? nullptr : m_rows.first()->parentWidget();
    return top && top->isHidden() ? top : nullptr;
}

MessageRow *MessagesListView::makeRow(const Message &message, QWidget *block)
{
    auto *row = new MessageRow(message, m_inputs.onTapMessage ? m_inputs.onTapMessage(message) : TapAction(), block);
    row->setAvailableWidth(rowWidth());
    return row;
}

void MessagesListView::appendRow(const Message &message)
{
    QWidget *block = m_rows.isEmpty() ? nullptr : m_rows.last()->parentWidget();
    if (!block || block->isHidden() || block->layout()->count() >= blockSize)
        block = addBlock(false);
    MessageRow *row = makeRow(message, block);
    block->layout()->addWidget(row);
    // Shown at once, not on a later turn.
    row->show();
    m_rows.append(row);
}

void MessagesListView::buildOlderRow()
{
    QWidget *block = openBlock();
    if (!block || block->layout()->count() >= blockSize)
        block = addBlock(true);
    MessageRow *row = makeRow(m_shown.messages[--m_firstBuilt], block);
    static_cast<QVBoxLayout *>(block->layout())->insertWidget(0, row);
    row->lower();
    m_rows.prepend(row);
}

void MessagesListView::removeLastRow()
{
    MessageRow *row = m_rows.takeLast();
    QWidget *block = row->parentWidget();
    block->layout()->removeWidget(row);
    row->hide();
    row->deleteLater(); // it may be running its own tap
    if (block->layout()->count() == 0) {
        m_rowsLayout->removeWidget(block);
        block->hide();
        block->deleteLater();
    }
}

bool MessagesListView::isBuilding() const
{
    return m_firstBuilt > 0 || openBlock();
}

void MessagesListView::postBuildSlice()
{
    // A turn of its own: the texts' slices (its window's queue) take others.
    SliceScheduler::shared().postOnce(this, m_buildPosted, [this] { buildOlderSlice(); });
}

void MessagesListView::buildOlderSlice()
{
    // Older rows come after the newest screen, which waits for the
    // transcript's size and posts the next slice.
    if (!hasItsSize())
        return;
    MarkdownBuildQueue &textQueue = MarkdownBuildQueue::of(this);
    QWidget *open = openBlock();
    if (open && (open->layout()->count() >= blockSize || m_firstBuilt == 0)) {
        // A filled block is shown in a slice of its own, once its texts are
        // rendered: showing lays it out and moves the rows below, so it
        // happens once per block, not once per row and text.
        const QList<FancyTextRenderingView *> texts = open->findChildren<FancyTextRenderingView *>();
        if (std::none_of(texts.cbegin(), texts.cend(), [](const FancyTextRenderingView *text) { return text->isShowingPlaceholder(); }))
            open->show();
    } else if (m_firstBuilt > 0) {
        // Their texts wait behind those of the rows in view.
        const MarkdownBuildQueue::BackgroundBuilds later(textQueue);
        QElapsedTimer clock;
        clock.start();
        do
            buildOlderRow();
        while (m_firstBuilt > 0 && openBlock()->layout()->count() < blockSize
               && clock.nsecsElapsed() < qint64(buildSliceMs) * 1000000);
    }
    if (isBuilding())
        postBuildSlice();
}

qsizetype MessagesListView::firstScreenRows() const
{
    // The smallest row is a bubble of one line; before the transcript is
    // shown it has no height of its own, so a tall screen's is taken.
    const int smallestRow = fontMetrics().lineSpacing() + 2 * Bubble::padding + m_rowsLayout->spacing();
    int height = 900;
    if (m_scrollArea->isVisible())
        height = m_scrollArea->viewport()->height();
    else if (const QScreen *shown = screen())
        height = std::max(height, shown->availableGeometry().height());
    return height / std::max(1, smallestRow) + 1;
}

int MessagesListView::rowTop(const MessageRow *row)
{
    return row->parentWidget()->y() + row->y();
}

void MessagesListView::rememberTopRow()
{
    // The first row that reaches below the top of the view.
    const int top = m_scrollArea->verticalScrollBar()->value();
    // Rows of a block not yet shown have no place yet.
    const QWidget *open = openBlock();
    const auto shown = m_rows.cbegin() + (open ? open->layout()->count() : 0);
    const auto found = std::partition_point(shown, m_rows.cend(), [top](const MessageRow *row) {
        return rowTop(row) + row->height() <= top;
    });
    m_topRow = found == m_rows.cend() ? nullptr : *found;
    m_topRowOffset = m_topRow ? top - rowTop(m_topRow) : 0;
}

void MessagesListView::keepTopRow()
{
    if (!m_topRow || m_topRow->isHidden())
        return;
    m_keepingTopRow = true;
    m_scrollArea->verticalScrollBar()->setValue(rowTop(m_topRow) + m_topRowOffset);
    m_keepingTopRow = false;
}

int MessagesListView::rowWidth() const
{
    const QMargins margins = m_rowsLayout->contentsMargins();
    int width = m_scrollArea->viewport()->width() - margins.left() - margins.right();
    // Rows of older messages still to come make the transcript taller than
    // the view: the scroll bar will take its place, and rows made meanwhile
    // take the width they will keep rather than one they would be laid out
    // at once and left.
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    if (m_firstBuilt > 0 && !bar->isVisibleTo(m_scrollArea))
        width -= bar->sizeHint().width();
    return std::max(0, width);
}

bool MessagesListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scrollArea->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        const int width = rowWidth();
        for (MessageRow *row : std::as_const(m_rows))
            row->setAvailableWidth(width);
        // Shown, or taller: the newest screen at the size it has.
        buildFirstScreen();
        if (m_firstBuilt > 0)
            postBuildSlice();
    }
    return QWidget::eventFilter(watched, event);
}

void MessagesListView::scrollToLastMessage()
{
    m_scrolledID = m_shown.messages.last().id;
    // From now on the way down is animated, also where the new rows' layout
    // moves the bottom before the scroll below starts.
    m_followingBottom = true;
    m_scrollingToLast = true;
    // After the new rows are laid out.
    const QPointer<MessagesListView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (self->m_rows.isEmpty()) {
            self->m_scrollingToLast = false;
            return;
        }
        // The scroll range as the rows now stand, at the transcript's own
        // width (the rows' natural size would lay every row out at another).
        self->m_rowsLayout->activate();
        QEvent layout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(self->m_scrollArea, &layout);
        self->animateToBottom();
    });
}

void MessagesListView::animateToBottom()
{
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    m_scrollingToLast = true;
    const QPointer<MessagesListView> self(this);
    ViewAnimation::animate(bar, "value", bar->maximum(), messagesScrollMs, [self] {
        if (!self)
            return;
        self->m_scrollingToLast = false;
        QScrollBar *bar = self->m_scrollArea->verticalScrollBar();
        self->m_followingBottom = bar->value() >= bar->maximum();
    });
}

} // namespace doveraz
