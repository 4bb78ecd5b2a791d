#include "Doveraz/Git/DiffRowsLayout.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace doveraz {

namespace {

// Far wider than any line: rows do not wrap.
constexpr qreal unboundedLineWidth = 1e7;

} // namespace

DiffRowsLayout::DiffRowsLayout(QTextDocument *document)
    : QAbstractTextDocumentLayout(document)
    , m_inputs(inputsOf(document))
    , m_blockCount(document->blockCount())
{
}

DiffRowsLayout::Inputs DiffRowsLayout::inputsOf(const QTextDocument *document)
{
    const QTextOption option = document->defaultTextOption();
    return {document->defaultFont(), option.wrapMode(), option.flags(), option.alignment(), option.textDirection(),
            option.tabStopDistance(), option.tabs(), option.useDesignMetrics(), document->pageSize().width()};
}

bool DiffRowsLayout::Inputs::sameLines(const Inputs &other) const
{
    return font == other.font && wrapMode == other.wrapMode && flags == other.flags && alignment == other.alignment
        && direction == other.direction && tabStopDistance == other.tabStopDistance && tabs == other.tabs
        && designMetrics == other.designMetrics;
}

qreal DiffRowsLayout::rowHeight() const
{
    if (m_rowHeight <= 0) {
        QTextLayout sample(QStringLiteral(" "), document()->defaultFont(), paintDevice());
        sample.beginLayout();
        QTextLine line = sample.createLine();
        line.setLeadingIncluded(true);
        sample.endLayout();
        m_rowHeight = std::max<qreal>(1, line.height());
    }
    return m_rowHeight;
}

QSizeF DiffRowsLayout::documentSize() const
{
    // The widest line in whole pixels, as a plain text edit counts it for its
    // horizontal range.
    return QSizeF(std::floor(m_widest), document()->blockCount() * rowHeight());
}

QRectF DiffRowsLayout::frameBoundingRect(QTextFrame *) const
{
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF DiffRowsLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (!block.isValid())
        return {};
    const QTextLayout *layout = laidOut(block);
    const qreal width = layout->lineCount() > 0 ? layout->lineAt(0).naturalTextWidth() : 0;
    return QRectF(0, block.blockNumber() * rowHeight(), width, rowHeight());
}

int DiffRowsLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    const int blocks = document()->blockCount();
    int row = int(std::floor(point.y() / rowHeight()));
    if (row < 0 || row >= blocks) {
        if (accuracy == Qt::ExactHit)
            return -1;
        row = std::clamp(row, 0, blocks - 1);
    }
    const QTextBlock block = document()->findBlockByNumber(row);
    const QTextLayout *layout = laidOut(block);
    if (layout->lineCount() == 0)
        return block.position();
    const QTextLine line = layout->lineAt(0);
    if (accuracy == Qt::ExactHit && (point.x() < line.x() || point.x() > line.x() + line.naturalTextWidth()))
        return -1;
    return block.position() + line.xToCursor(point.x());
}

void DiffRowsLayout::draw(QPainter *painter, const PaintContext &context)
{
    const QTextDocument *doc = document();
    const qreal height = rowHeight();
    const int blocks = doc->blockCount();
    int first = 0;
    int last = blocks - 1;
    if (context.clip.isValid()) {
        first = std::max(0, int(std::floor(context.clip.top() / height)));
        last = std::min(last, int(std::floor(context.clip.bottom() / height)));
    }
    if (first > last)
        return;
    const int cursorWidth = property("cursorWidth").isValid() ? property("cursorWidth").toInt() : 1;
    painter->setPen(context.palette.color(QPalette::Text));
    QTextBlock block = doc->findBlockByNumber(first);
    for (int row = first; row <= last && block.isValid(); ++row, block = block.next()) {
        const QPointF origin(0, row * height);
        QTextLayout *layout = laidOut(block);
        const QBrush background = block.blockFormat().background();
        if (background.style() != Qt::NoBrush) {
            // Across the row, however far it is scrolled.
            const qreal left = context.clip.isValid() ? std::min<qreal>(0, context.clip.left()) : 0;
            const qreal right = std::max(m_widest, context.clip.isValid() ? context.clip.right() + 1 : 0);
            painter->fillRect(QRectF(left, origin.y(), right - left, height), background);
        }
        // A selection that goes on past the row covers its line end too.
        const int position = block.position();
        const int length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &selection : context.selections) {
            const int start = selection.cursor.selectionStart() - position;
            const int end = selection.cursor.selectionEnd() - position;
            if (start < length && end > 0 && end > start)
                selections.append({start, end - start, selection.format});
        }
        layout->draw(painter, origin, selections, context.clip);
        if (context.cursorPosition >= position && context.cursorPosition < position + length)
            layout->drawCursor(painter, origin, context.cursorPosition - position, cursorWidth);
    }
}

QTextLayout *DiffRowsLayout::laidOut(const QTextBlock &block) const
{
    QTextLayout *layout = block.layout();
    if (layout->lineCount() > 0 && block.userState() == m_generation)
        return layout;
    // As a plain text edit lays a line out: leading included, as wide as the
    // page (where a right-to-left row aligns) unless it has none.
    layout->setTextOption(document()->defaultTextOption());
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(m_inputs.pageWidth > 0 ? m_inputs.pageWidth : unboundedLineWidth);
        line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    QTextBlock(block).setUserState(m_generation);
    if (line.isValid())
        noteWidth(line.naturalTextWidth());
    return layout;
}

void DiffRowsLayout::noteWidth(qreal width) const
{
    if (width <= m_widest)
        return;
    m_widest = width;
    // Told after the turn that found it: the size is often learnt while the
    // view paints, which must not change its scroll bars meanwhile.
    if (m_sizeChangeQueued)
        return;
    m_sizeChangeQueued = true;
    auto *self = const_cast<DiffRowsLayout *>(this);
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->m_sizeChangeQueued = false;
            emit self->documentSizeChanged(self->documentSize());
        },
        Qt::QueuedConnection);
}

void DiffRowsLayout::documentChanged(int from, int, int)
{
    const QTextDocument *doc = document();
    const Inputs now = inputsOf(doc);
    const bool measured = m_rowHeight > 0;
    if (!now.sameLines(m_inputs)) {
        // Another font or other options: every row is measured and laid out
        // anew as it is shown.
        ++m_generation;
        m_rowHeight = 0;
        m_widest = 0;
    } else if (now.pageWidth != m_inputs.pageWidth) {
        ++m_generation;
    }
    m_inputs = now;
    const int blocks = doc->blockCount();
    const bool rowsChanged = blocks != m_blockCount || (measured && m_rowHeight == 0);
    m_blockCount = blocks;
    // Until a view has asked for the size, nothing is measured (a document
    // is made on a worker, where no font is measured).
    if (!measured)
        return;
    if (rowsChanged)
        emit documentSizeChanged(documentSize());
    // A block whose text changed had its text layout let go by the
    // document; the rows from the change down may have moved.
    emit update(QRectF(0, doc->findBlock(from).blockNumber() * rowHeight(), 1e9, 1e9));
}

} // namespace doveraz
