/*
 * Serves a list of events to Qt views as a flat model that is replaced only as a whole.
 */
#include "Doveraz/Account/LLMRequestEventListModel.h"

namespace doveraz {

void LLMRequestEventListModel::setEvents(const QList<LLMRequestEvent> &events)
{
    beginResetModel();
    m_events = events;
    endResetModel();
}

int LLMRequestEventListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself an event row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_events.size());
}

QVariant LLMRequestEventListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_events.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_events.at(index.row()).summary;
    return {};
}

} // namespace doveraz
