/*
 * Stacks items from top to bottom at the column's full inner width and answers Qt's size questions
 * about them. One rule gives an item's height, both for the column's total and for placing, so the
 * space asked for matches the space used. The total and the height-for-width answer are kept in
 * mutable fields until invalidate() drops them.
 */
#include "Platform/UI/ColumnLayout.h"

#include <QWidget>

#include <algorithm>

namespace doveraz {

ColumnLayout::ColumnLayout(QWidget *parent)
    : PlacingLayout(parent)
{
}

void ColumnLayout::invalidate()
{
    // -1 marks an answer as unknown; m_height counts only while m_heightWidth names its width.
    m_heightWidth = -1;
    m_hasHeightForWidth = -1;
    PlacingLayout::invalidate();
}

int ColumnLayout::itemHeight(QLayoutItem *item, int width)
{
    // As a box layout gives it with room to spare: its height for its width
    // within its own bounds, else its hint within its minimum and maximum.
    if (item->hasHeightForWidth())
        return item->heightForWidth(std::clamp(width, item->minimumSize().width(), std::max(item->minimumSize().width(), item->maximumSize().width())));
    // The upper bound is raised to the minimum where needed, since std::clamp requires bounds in
    // order.
    const int minimum = item->minimumSize().height();
    return std::clamp(item->sizeHint().height(), minimum, std::max(minimum, item->maximumSize().height()));
}

int ColumnLayout::itemsHeight(int width) const
{
    if (width == m_heightWidth)
        return m_height;
    int height = 0;
    int shown = 0;
    for (const Item &entry : m_items) {
        if (entry.item->isEmpty())
            continue;
        height += itemHeight(entry.item, width);
        ++shown;
    }
    // Spacing falls between shown items only: three of height 20 with spacing 6 give 60 + 12 = 72,
    // and an empty column gives 0.
    m_height = height + std::max(0, shown - 1) * spacing();
    m_heightWidth = width;
    return m_height;
}

bool ColumnLayout::hasHeightForWidth() const
{
    // Three states: -1 not yet asked, 0 no, 1 yes.
    if (m_hasHeightForWidth < 0)
        m_hasHeightForWidth = std::any_of(m_items.cbegin(), m_items.cend(), [](const Item &entry) {
            return !entry.item->isEmpty() && entry.item->hasHeightForWidth();
        });
    return m_hasHeightForWidth > 0;
}

int ColumnLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return itemsHeight(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

QSize ColumnLayout::sizeHint() const
{
    int width = 0;
    for (const Item &entry : m_items) {
        if (!entry.item->isEmpty())
            width = std::max(width, entry.item->sizeHint().width());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right())};
}

QSize ColumnLayout::minimumSize() const
{
    return lineSize(Qt::Vertical, [](const QLayoutItem *item) { return item->minimumSize(); });
}

void ColumnLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect column = rect.marginsRemoved(contentsMargins());
    int y = column.y();
    for (Item &entry : m_items) {
        // Empty items, such as hidden widgets, take neither height nor spacing, as in
        // itemsHeight().
        if (entry.item->isEmpty())
            continue;
        const int height = itemHeight(entry.item, column.width());
        place(entry, QRect(column.x(), y, column.width(), height));
        y += height + spacing();
    }
}

} // namespace doveraz
