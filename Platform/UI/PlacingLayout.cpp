/*
 * Keeps the item list for layouts that line widgets up, and gives subclasses two tools: lineSize()
 * adds up a whole line for size hints, and place() moves one item if it has to. The layout owns
 * its items and deletes those left at its end.
 */
#include "Platform/UI/PlacingLayout.h"

#include <QWidget>

#include <algorithm>

namespace doveraz {

PlacingLayout::PlacingLayout(QWidget *parent)
    : QLayout(parent)
{
}

PlacingLayout::~PlacingLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void PlacingLayout::insertWidget(int index, QWidget *widget)
{
    // Gives the widget this layout's parent widget, taking it out of a layout it was in; the item
    // made below does neither.
    addChildWidget(widget);
    if (index < 0 || index > m_items.size())
        index = int(m_items.size());
    m_items.insert(index, {new QWidgetItemV2(widget), {}, {}});
    invalidate();
}

void PlacingLayout::addItem(QLayoutItem *item)
{
    m_items.append({item, {}, {}});
    invalidate();
}

QLayoutItem *PlacingLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index].item : nullptr;
}

QLayoutItem *PlacingLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    invalidate();
    return m_items.takeAt(index).item;
}

QSize PlacingLayout::lineSize(Qt::Orientation along, const std::function<QSize(const QLayoutItem *)> &size) const
{
    int length = 0;
    int breadth = 0;
    int shown = 0;
    for (const Item &entry : m_items) {
        if (entry.item->isEmpty())
            continue;
        const QSize itemSize = size(entry.item);
        length += along == Qt::Horizontal ? itemSize.width() : itemSize.height();
        breadth = std::max(breadth, along == Qt::Horizontal ? itemSize.height() : itemSize.width());
        ++shown;
    }
    length += std::max(0, shown - 1) * spacing();
    const QSize line = along == Qt::Horizontal ? QSize(length, breadth) : QSize(breadth, length);
    return line.grownBy(contentsMargins());
}

void PlacingLayout::place(Item &entry, const QRect &given)
{
    // A widget may settle on less than it was given, at its maximum size for instance, so
    // comparing its geometry with the given rectangle alone would put it again on every pass.
    if (given == entry.given && entry.item->geometry() == entry.placed)
        return;
    entry.item->setGeometry(given);
    entry.given = given;
    entry.placed = entry.item->geometry();
}

} // namespace doveraz
