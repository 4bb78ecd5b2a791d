/*
 * Draws a usage-list row in layers: a translucent highlight, then the event through a temporary
 * EventRow, then a separator line. Painting fetches the event by row number; the height depends on
 * the font alone.
 */
#include "Doveraz/Account/EventRowDelegate.h"

#include "Doveraz/Account/EventRow.h"
#include "Doveraz/Account/LLMRequestEventListModel.h"

#include <QPainter>

namespace doveraz {

void EventRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // An index from a proxy model fails this cast too, and its row is left blank.
    const auto *model = qobject_cast<const LLMRequestEventListModel *>(index.model());
    if (!model)
        return;
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        QColor highlight = option.palette.color(QPalette::Highlight);
        // Selection wins over hover: a row that is both gets 0.18.
        highlight.setAlphaF(option.state & QStyle::State_Selected ? 0.18f : 0.08f);
        painter->fillRect(option.rect, highlight);
    }
    EventRow(model->event(index.row())).paint(*painter, option.rect, option.palette, option.font);
    // A hairline between rows, as in a plain list.
    QColor separator = option.palette.color(QPalette::PlaceholderText);
    separator.setAlphaF(0.25f);
    painter->setPen(separator);
    painter->drawLine(option.rect.bottomLeft() + QPoint(60, 0), option.rect.bottomRight());
}

QSize EventRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Rows take the list's width: the summary wraps rather than scrolls.
    return QSize(1, EventRow::height(option.font));
}

} // namespace doveraz
