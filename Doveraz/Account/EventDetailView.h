#pragma once

#include "Doveraz/Account/LLMRequestEvent.h"

#include <QWidget>

class QLabel;

namespace doveraz {

class DetailCard;
class StatusBadge;

// Everything about one event: its date, amount and status, the model and
// token cards, the whole prompt summary and the selectable transaction id.
// It keeps the copy of the event it was made with.
class EventDetailView : public QWidget
{
public:
    explicit EventDetailView(const LLMRequestEvent &event, QWidget *parent = nullptr);

    const LLMRequestEvent &event() const { return m_event; }

private:
    LLMRequestEvent m_event;
};

} // namespace doveraz
