#pragma once

#include "Doveraz/Account/LLMRequestEvent.h"

#include <QAbstractListModel>
#include <QList>

namespace doveraz {

// The events of the usage list, one row each, told apart by position: events
// may come without an id, so an id cannot name a row.
class LLMRequestEventListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every row.
    void setEvents(const QList<LLMRequestEvent> &events);
    const QList<LLMRequestEvent> &events() const { return m_events; }
    const LLMRequestEvent &event(int row) const { return m_events.at(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The summary as the display text (for accessibility and keyboard search).
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<LLMRequestEvent> m_events;
};

} // namespace doveraz
