#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QList>
#include <QTextOption>

class QTextLayout;

namespace doveraz {

// The layout of a diff's document, one row per block: every row is one line
// of one height, that of a line in the document's font, so a row's place is
// its number times that height and the document's size is its block count
// times it. A block's text is laid out when its row is first drawn or asked
// about and never before, so taking a document of 50,000 rows, or a change
// to some of them, costs no work per row: a view lays out the rows it shows.
// (A plain text layout lays out every block of a new document to learn its
// line count.)
//
// Drawn as a plain text edit draws its blocks: the block's background across
// the whole row, its line at the row's top, the selection, the cursor.
// Block margins take no room. The widest line seen so far is the
// document's width, as in a plain text edit: the horizontal range grows as
// wider rows come into view.
class DiffRowsLayout : public QAbstractTextDocumentLayout
{
    Q_OBJECT

public:
    explicit DiffRowsLayout(QTextDocument *document);

    // Measured in the document's default font on first use, on the thread
    // that shows the document.
    qreal rowHeight() const;

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // The block's one line, laid out now unless it was in the current font,
    // options and page width.
    QTextLayout *laidOut(const QTextBlock &block) const;
    void noteWidth(qreal width) const;

    struct Inputs
    {
        QFont font;
        QTextOption::WrapMode wrapMode = QTextOption::NoWrap;
        QTextOption::Flags flags;
        Qt::Alignment alignment;
        Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
        qreal tabStopDistance = 0;
        QList<QTextOption::Tab> tabs;
        bool designMetrics = false;
        qreal pageWidth = 0;

        // Whether a block's line comes out alike in both, apart from where
        // the page width aligns it.
        bool sameLines(const Inputs &other) const;
    };
    static Inputs inputsOf(const QTextDocument *document);

    Inputs m_inputs;
    // Kept in each laid-out block's user state: a block laid out in other
    // inputs is laid out again when next shown.
    int m_generation = 0;
    int m_blockCount = 0;
    mutable qreal m_rowHeight = 0; // 0: not measured
    mutable qreal m_widest = 0;
    mutable bool m_sizeChangeQueued = false;
};

} // namespace doveraz
