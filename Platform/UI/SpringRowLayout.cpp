/*
 * Sets items in one row at their size hints, centred in its height, and can let widgets glide to
 * changed places. setGeometry() does the placing and spends m_animateNext, which asks for one
 * animated pass. A property on the widget records that it has been placed before, so a new one
 * appears in its place instead of flying in. A move already under way is left alone, redirected or
 * ended, depending on its target.
 */
#include "Platform/UI/SpringRowLayout.h"

#include "Platform/UI/ViewAnimation.h"

#include <QPropertyAnimation>
#include <QWidget>

#include <algorithm>

namespace doveraz {

namespace {

// Kept on the widget rather than the item, as the item may be deleted while the widget goes back
// into a row.
const char *const placedProperty = "doverazSpringRowPlaced";

} // namespace

SpringRowLayout::SpringRowLayout(QWidget *parent)
    : QLayout(parent)
{
}

SpringRowLayout::~SpringRowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void SpringRowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *SpringRowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *SpringRowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // A widget taken out keeps its mark: put back (the row rebuilt in a new
    // order), it moves from where it stands.
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QSize SpringRowLayout::extent(bool minimum) const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = minimum ? item->minimumSize() : item->sizeHint();
        width += size.width();
        height = std::max(height, size.height());
        ++shown;
    }
    // A negative spacing counts as none, as it does in setGeometry(), so the hint agrees with the
    // places given.
    width += std::max(0, shown - 1) * std::max(0, spacing());
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

QSize SpringRowLayout::sizeHint() const
{
    return extent(false);
}

// The zero width lets a parent squeeze the row, but setGeometry() does not shrink the items: they
// run on past the right edge.
QSize SpringRowLayout::minimumSize() const
{
    // Like a row in a scroll area: as narrow as one would like, as tall as its chips.
    return QSize(0, extent(true).height());
}

void SpringRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    // The exchange comes first so that the request is spent even with animation off; left set, it
    // would animate some later pass.
    const bool animated = std::exchange(m_animateNext, false) && ViewAnimation::enabled();
    const QRect area = contentsRect();
    int x = area.left();
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        const QRect target(QPoint(x, area.top() + (area.height() - size.height()) / 2), size);
        x += size.width() + std::max(0, spacing());
        QWidget *widget = item->widget();
        if (!widget) {
            item->setGeometry(target);
            continue;
        }
        QPropertyAnimation *moving = ViewAnimation::running(widget, "geometry");
        // Read before the mark is set, or a first placement would pass for a later one.
        const bool placed = widget->property(placedProperty).toBool();
        widget->setProperty(placedProperty, true);
        // A layout pass during a move to the same target must neither start it again nor jump the
        // widget to its end.
        if (moving && moving->endValue().toRect() == target)
            continue;   // already on its way there
        if (animated && placed && widget->geometry() != target) {
            ViewAnimation::animate(widget, "geometry", target, ViewTiming::spring());
        } else if (moving) {
            // Setting the geometry directly would not last here, as the running animation would
            // write its own value at its next step.
            ViewAnimation::animate(widget, "geometry", target, 0);   // ends the move where it now belongs
        } else {
            widget->setGeometry(target);
        }
    }
}

} // namespace doveraz
