/*
 * Breaks a row of items into lines with one routine, place(), which both measures and positions.
 * heightForWidth() runs it without moving anything to learn the height, and setGeometry() runs it
 * on the real rectangle. As both follow the same path, the height reported for a width is the
 * height the lines then take. The layout owns its items and deletes those left at its end.
 */
#include "Platform/UI/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace doveraz {

FlowLayout::FlowLayout(int horizontalSpacing, int lineSpacing, QWidget *parent)
    : QLayout(parent)
    , m_lineSpacing(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(horizontalSpacing);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    invalidate();
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return place(QRect(0, 0, width - margins.left() - margins.right(), 0), false) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    // All on one line.
    int width = 0;
    int shown = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        ++shown;
    }
    // Gaps stand only between items: three shown take two, and none shown gives 0 rather than a
    // negative gap.
    width += std::max(0, shown - 1) * spacing();
    const QMargins margins = contentsMargins();
    width += margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the narrowest item goes; the height at a width is
    // heightForWidth's (a scroll area takes the minimum height as a floor
    // at any width, so it must not be that of one item a line).
    QSize size;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size.grownBy(margins);
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect.marginsRemoved(contentsMargins()), true);
}

int FlowLayout::place(const QRect &rect, bool apply) const
{
    struct Placed
    {
        QLayoutItem *item;
        QRect at;
    };
    QList<Placed> line;
    int top = rect.y();
    int x = rect.x();
    int lineHeight = 0;
    // A line's height is known only when its last item is in, so items wait in line until then and
    // are centred here: one 20 high in a line of 30 moves down 5.
    const auto endLine = [&] {
        if (apply) {
            for (const Placed &placed : line)
                placed.item->setGeometry(placed.at.translated(0, (lineHeight - placed.at.height()) / 2));
        }
        if (!line.isEmpty())
            top += lineHeight + m_lineSpacing;
        line.clear();
        x = rect.x();
        lineHeight = 0;
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        // The preferred width, cut to the line but not below the minimum: with a hint of 300 and a
        // minimum of 80, an item gets 200 in a line of 200, and 80 in a line of 50, where it
        // sticks out.
        const int width = std::min(item->sizeHint().width(), std::max(rect.width(), item->minimumSize().width()));
        // The first item of a line never breaks it, so one that is too wide leaves no empty line
        // above.
        if (!line.isEmpty() && x + width > rect.x() + rect.width())
            endLine();
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        line.append({item, QRect(x, top, width, height)});
        x += width + spacing();
        lineHeight = std::max(lineHeight, height);
    }
    // Read before endLine() clears the line. The gap that endLine() adds after the last line comes
    // off again below: two lines of 20 spaced by 4 move top by 48 and take 44.
    const bool any = !line.isEmpty();
    endLine();
    return any ? top - m_lineSpacing - rect.y() : 0;
}

} // namespace doveraz
