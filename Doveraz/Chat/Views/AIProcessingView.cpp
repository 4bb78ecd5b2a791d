/*
 * Shows the streaming status in a rounded box and limits how often it is laid out. setText only
 * stores the wanted text, then renders at once or lets a single-shot timer do it when the last
 * render is too recent. renderNow builds a new markdown document from the newest stored text and
 * swaps it in, and fitToLines sets the browser's height to the lines that may show. A resize only
 * fits the height again, and a switch between light and dark only recolours the document.
 */
#include "Doveraz/Chat/Views/AIProcessingView.h"

#include "Doveraz/Chat/Views/MarkdownDocumentBuilder.h"
#include "Doveraz/Editor/DynamicColor.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/TextStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace doveraz {

namespace {

const QString thinkingText = QStringLiteral("Thinking\u2026");
constexpr qreal indicatorCornerRadius = 10;
// Integer division, so 33 milliseconds.
constexpr qint64 renderInterval = 1000 / 30;

// Nothing in the status is loaded or opened.
class StatusBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Only four lines show, and a status grows to tens of kilobytes while a turn
// streams: parse no more than the start that holds them, cut at a line break.
QString visiblePart(const QString &text)
{
    constexpr qsizetype enough = 4000;
    if (text.size() <= enough)
        return text;
    // Searches backwards from position 4000. A break at 3900 cuts there; one at 1500, or none at
    // all (-1), would lose too much, so the text is cut at exactly 4000.
    const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), enough);
    return text.left(lineEnd > enough / 2 ? lineEnd : enough);
}

} // namespace

AIProcessingView::AIProcessingView(std::function<void()> onCancel, QWidget *parent)
    : QFrame(parent)
    , m_onCancel(std::move(onCancel))
    , m_spinner(new ProgressSpinner(16, this))
    , m_status(new StatusBrowser(this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("aiProcessingView"));
    m_status->setObjectName(QStringLiteral("aiStatusText"));
    m_status->setReadOnly(true);
    m_status->setOpenLinks(false);
    m_status->setUndoRedoEnabled(false);
    m_status->setFrameShape(QFrame::NoFrame);
    // With both bars off and the height fixed by fitToLines, the lines past the limit are simply
    // cut off.
    m_status->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_status->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Lets the box drawn by paintEvent show through behind the text.
    m_status->viewport()->setAutoFillBackground(false);
    m_status->setFont(textStyleFont(TextStyle::caption, font()));
    m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::Text, palette.color(QPalette::PlaceholderText));
    m_status->setPalette(palette);

    m_cancel->setObjectName(QStringLiteral("aiCancelButton"));
    // A button's shortcut only fires while the button is visible, so Escape
    // cancels only while the banner shows.
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    m_pendingRender.setSingleShot(true);
    connect(&m_pendingRender, &QTimer::timeout, this, &AIProcessingView::renderNow);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Calls a copy, so the callback may replace itself through setOnCancel or delete the
        // banner while it runs.
        if (const auto onCancel = m_onCancel)
            onCancel();
    });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(m_spinner, 0, Qt::AlignTop);
    layout->addWidget(m_status, 1, Qt::AlignTop);
    layout->addWidget(m_cancel, 0, Qt::AlignTop);
    // Comes last because it renders straight away, using the font and palette set above.
    setText(QString());
}

void AIProcessingView::setText(const QString &text)
{
    m_shownText = text.isEmpty() ? thinkingText : text;
    if (m_shownText == m_renderedText)
        return;
    // Before the first render the clock is invalid and counts as a full interval. If 10 ms have
    // passed, the timer starts with 23 ms; texts arriving meanwhile only replace m_shownText, and
    // the running timer is not restarted, so a steady stream cannot put the render off.
    const qint64 since = m_sinceRender.isValid() ? m_sinceRender.elapsed() : renderInterval;
    if (since >= renderInterval)
        renderNow();
    else if (!m_pendingRender.isActive())
        m_pendingRender.start(int(renderInterval - since));
}

void AIProcessingView::renderNow()
{
    // When setText renders directly, a timer that is due but not yet delivered would otherwise
    // render the same text again.
    m_pendingRender.stop();
    m_sinceRender.restart();
    m_renderedText = m_shownText;
    m_shownDark = DynamicColor::isDark(palette());
    std::unique_ptr<QTextDocument> document =
        MarkdownDocumentBuilder::build(visiblePart(m_renderedText), m_status->font(), m_shownDark);
    document->setDocumentMargin(0);
    MarkdownDocumentBuilder::keepShapedLines(document.get());
    // The editor deletes a document it made itself; one of ours goes here.
    QTextDocument *previous = m_status->document();
    // Read before setDocument, which may itself delete the previous document. Ours is deleted only
    // after the swap, so the browser never points at a dead one.
    const bool ownedHere = previous && previous->parent() == m_status;
    document->setParent(m_status);
    m_status->setDocument(document.release());
    if (ownedHere)
        delete previous;
    fitToLines();
}

void AIProcessingView::fitToLines()
{
    QTextDocument *document = m_status->document();
    // At least 1, as the viewport may have no width yet and a negative text width would turn
    // wrapping off.
    document->setTextWidth(std::max(1, m_status->viewport()->width()));
    // Only as far as the lines shown: the layout runs up to the blocks asked for.
    // The bottom of the last visible line, in document order.
    int lines = 0;
    qreal bottom = 0;
    for (QTextBlock block = document->begin(); block.isValid() && lines < lineLimit; block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (!layout)
            continue;
        // Asked for before the line count is read, because this call gets the block laid out.
        const QRectF blockRect = document->documentLayout()->blockBoundingRect(block);
        for (int i = 0; i < layout->lineCount() && lines < lineLimit; ++i) {
            const QTextLine line = layout->lineAt(i);
            // Line positions are relative to their block. With a paragraph of three lines and then
            // one of five, the height ends below the second paragraph's first line, spacing
            // included. The maximum matters for blocks side by side, such as table cells, where a
            // later line can end higher.
            bottom = std::max(bottom, blockRect.top() + line.y() + line.height());
            ++lines;
        }
    }
    m_visibleLines = lines;
    // Rounded up so that a fractional height does not clip the last line.
    m_status->setFixedHeight(int(std::ceil(bottom)));
}

// A new width wraps the text differently, so the same document is measured again without being
// rebuilt.
void AIProcessingView::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitToLines();
}

void AIProcessingView::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // Other palette changes keep the document's colours. The two values differ here, so flipping
    // the flag gives the new state.
    if (event->type() == QEvent::PaletteChange && DynamicColor::isDark(palette()) != m_shownDark) {
        m_shownDark = !m_shownDark;
        MarkdownDocumentBuilder::resolveColors(m_status->document(), m_shownDark);
    }
}

void AIProcessingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The one-pixel pen is centred on the path; the half-pixel inset keeps the whole border inside
    // the widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), indicatorCornerRadius, indicatorCornerRadius);
    painter.fillPath(box, palette().color(QPalette::Base));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(box);
}

} // namespace doveraz
