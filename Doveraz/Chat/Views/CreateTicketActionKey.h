#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace doveraz {

// The view-environment value by which message bubbles offer to make a ticket
// from their text. Whoever sets it on a widget gives the action to every
// bubble below it; a bubble placed anywhere else finds none and offers none.
class CreateTicketActionKey : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void(const QString &text)>;

    // Sets the action for scope and its descendants; an empty one gives them none.
    static void set(QWidget *scope, Action action);
    // The action of the nearest scope above widget; empty when none was set.
    static Action value(const QWidget *widget);

private:
    CreateTicketActionKey(Action action, QObject *parent);

    Action m_action;
};

} // namespace doveraz
