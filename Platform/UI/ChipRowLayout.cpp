#include "Platform/UI/ChipRowLayout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace doveraz {

ChipRowLayout::ChipRowLayout(QWidget *parent)
    : PlacingLayout(parent)
{
}

QSize ChipRowLayout::sizeHint() const
{
    // Every item at its own width: the row is as wide as it asks.
    return minimumSize();
}

QSize ChipRowLayout::minimumSize() const
{
    return lineSize(Qt::Horizontal, [](const QLayoutItem *item) { return item->sizeHint().expandedTo(item->minimumSize()); });
}

void ChipRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect row = rect.marginsRemoved(contentsMargins());
    const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    int x = row.x();
    for (Item &entry : m_items) {
        if (entry.item->isEmpty())
            continue;
        const int width = entry.item->sizeHint().expandedTo(entry.item->minimumSize()).width();
        // The whole height: the item centres itself in it as its size policy has it.
        const QRect given = QStyle::visualRect(direction, rect, QRect(x, row.y(), width, row.height()));
        x += width + spacing();
        place(entry, given);
    }
}

} // namespace doveraz
