/*
 * Draws one event as a list row straight onto a painter: symbol on the left, amount and tokens on
 * the right, summary and date in between. height gives a size that depends on the font alone, and
 * paint centres each column within it. The order inside paint matters, since the right column is
 * measured first and the summary is wrapped to the width left over.
 */
#include "Doveraz/Account/EventRow.h"

#include "Doveraz/Account/BillingFormat.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace doveraz {

namespace {

constexpr int verticalInset = 4;
constexpr int horizontalInset = 8;
constexpr int spacing = 12;
constexpr int bubble = 40;
constexpr int maximumSummaryLines = 3;

QFont summaryFont(const QFont &base)
{
    return textStyleFont(TextStyle::subheadline, base, QFont::Medium);
}

QFont smallFont(const QFont &base)
{
    return textStyleFont(TextStyle::caption2, base);
}

QFont amountFont(const QFont &base)
{
    QFont font = textStyleFont(TextStyle::callout, base, QFont::Bold);
    font.setFamily(QStringLiteral("monospace"));
    // The style hint picks a fixed-width substitute where no family of that name is installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Lays out at most three lines of text in width, the last one cut with an
// ellipsis when more would follow.
void drawWrapped(QPainter &painter, const QString &text, const QFont &font, QPointF topLeft, double width)
{
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++lines;
        // The third line takes all the remaining text, not just its own share, and elidedText cuts
        // it to the width; if it fits, it comes back without an ellipsis. Simplifying it first
        // turns line breaks into spaces.
        if (lines == maximumSummaryLines) {
            const QString rest = text.mid(line.textStart());
            const QString cut = metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
            layout.endLayout();
            for (int i = 0; i < layout.lineCount() - 1; ++i)
                layout.lineAt(i).draw(&painter, topLeft);
            painter.setFont(font);
            painter.drawText(QPointF(topLeft.x(), topLeft.y() + y + metrics.ascent()), cut);
            return;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, topLeft);
}

} // namespace

EventRow::EventRow(const LLMRequestEvent &event)
    : m_event(event)
{
}

// paint takes its text from here and from tokenLine, so what callers read is what the row shows.
QString EventRow::amountText() const
{
    return BillingFormat::money(m_event.amount());
}

std::optional<QString> EventRow::tokenLine() const
{
    return BillingFormat::rowTokenLine(m_event);
}

// Reserves three summary lines and a date even for events with less, so rows in one font are
// equally high. With a line spacing of 17 and a date height of 13 this is max(40, 51 + 4 + 13) + 8
// + 8 = 84.
int EventRow::height(const QFont &base)
{
    const int summary = QFontMetrics(summaryFont(base)).lineSpacing() * maximumSummaryLines;
    const int date = QFontMetrics(smallFont(base)).height();
    return std::max(bubble, summary + 4 + date) + 2 * verticalInset + 8;
}

void EventRow::paint(QPainter &painter, const QRect &rect, const QPalette &palette, const QFont &base) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Takes 8 off the top and bottom, the same 16 that height adds, so a full block of three lines
    // and a date just fits.
    const QRect area = rect.adjusted(horizontalInset, verticalInset + 4, -horizontalInset, -verticalInset - 4);

    const QRectF circle(area.left(), area.center().y() - bubble / 2.0, bubble, bubble);
    QColor grey = BillingFormat::gray();
    grey.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey);
    painter.drawEllipse(circle);
    const int glyph = QFontMetrics(summaryFont(base)).height();
    painter.setOpacity(0.8);
    // Made once, at the first paint, and shared by all rows; its tint stays as it was then.
    static const QIcon bubbleSymbol = tintedIcon(symbolIcon(QStringLiteral("text.bubble.fill")), BillingFormat::blue());
    bubbleSymbol
        .paint(&painter, QRect(int(circle.center().x()) - glyph / 2, int(circle.center().y()) - glyph / 2, glyph, glyph));
    // The lowered opacity is for the symbol alone; left in place, it would fade the texts too.
    painter.setOpacity(1.0);

    // The trailing column first: the summary gets what is left.
    const QFont amount = amountFont(base);
    const QFont small = smallFont(base);
    const QFontMetrics amountMetrics(amount);
    const QFontMetrics smallMetrics(small);
    const QString amountLabel = amountText();
    const std::optional<QString> tokens = tokenLine();
    // The wider of the two texts sets the column, so both can be aligned to the same right edge.
    const int trailingWidth = std::max(amountMetrics.horizontalAdvance(amountLabel),
                                       tokens ? smallMetrics.horizontalAdvance(*tokens) : 0);
    const int trailingHeight = amountMetrics.height() + (tokens ? 2 + smallMetrics.height() : 0);
    int y = area.center().y() - trailingHeight / 2;
    painter.setFont(amount);
    painter.setPen(palette.color(isAmountPositive() ? QPalette::Text : QPalette::PlaceholderText));
    painter.drawText(QRect(area.right() - trailingWidth, y, trailingWidth, amountMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, amountLabel);
    if (tokens) {
        y += amountMetrics.height() + 2;
        painter.setFont(small);
        painter.setPen(palette.color(QPalette::PlaceholderText));
        painter.drawText(QRect(area.right() - trailingWidth, y, trailingWidth, smallMetrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, *tokens);
    }

    const int textLeft = int(circle.right()) + spacing;
    // In a row 400 wide starting at 0, area.right() is 391 and textLeft 8 + 40 + 12 = 60; a
    // trailing column of 60 leaves 391 - 60 - 12 - 60 = 259. A narrow row can make this negative,
    // hence the floor of 1 wherever it is used.
    const int textWidth = area.right() - trailingWidth - spacing - textLeft;
    const QFont summary = summaryFont(base);
    const QFontMetrics summaryMetrics(summary);
    // Height of the summary as laid out (up to three lines), to centre the block.
    QTextLayout measure(m_event.summary, summary);
    // A trial layout that only counts lines. Text, font, width and line limit must be the same as
    // in drawWrapped, or the date would land on the summary or drift away from it.
    measure.beginLayout();
    int lines = 0;
    while (lines < maximumSummaryLines) {
        QTextLine line = measure.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, textWidth));
        ++lines;
    }
    measure.endLayout();
    const int summaryHeight = std::max(1, lines) * summaryMetrics.lineSpacing();
    const int blockHeight = summaryHeight + (m_event.createdAt ? 4 + smallMetrics.height() : 0);
    // Two lines of 17 and a date of 13 make a block of 34 + 4 + 13 = 51, which starts 25 above the
    // centre.
    const int top = area.center().y() - blockHeight / 2;
    painter.setPen(palette.color(QPalette::Text));
    drawWrapped(painter, m_event.summary, summary, QPointF(textLeft, top), std::max(1, textWidth));
    if (m_event.createdAt) {
        painter.setFont(small);
        painter.setPen(palette.color(QPalette::PlaceholderText));
        painter.drawText(QPointF(textLeft, top + summaryHeight + 4 + smallMetrics.ascent()),
                         smallMetrics.elidedText(*m_event.createdAt, Qt::ElideRight, std::max(1, textWidth)));
    }
    // Gives the painter back with the pen, font and render hint the caller had set.
    painter.restore();
}

} // namespace doveraz
