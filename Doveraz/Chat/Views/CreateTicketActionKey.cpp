/*
 * Hands an action down a widget tree by wrapping it in a QObject child of the scope and
 * registering that holder with ViewEnvironment.
 */
#include "Doveraz/Chat/Views/CreateTicketActionKey.h"

#include "Platform/UI/ViewEnvironment.h"

#include <QWidget>

namespace doveraz {

namespace {

constexpr const char *environmentKey = "createTicketAction";

} // namespace

CreateTicketActionKey::CreateTicketActionKey(Action action, QObject *parent)
    : QObject(parent)
    , m_action(std::move(action))
{
}

void CreateTicketActionKey::set(QWidget *scope, Action action)
{
    // The holder lives with the scope; a replaced one goes at once.
    delete scope->findChild<CreateTicketActionKey *>(QString(), Qt::FindDirectChildrenOnly);
    // An empty action still gets a holder, so value() finds it and returns an empty function.
    ViewEnvironment::setValue(scope, environmentKey, new CreateTicketActionKey(std::move(action), scope));
}

CreateTicketActionKey::Action CreateTicketActionKey::value(const QWidget *widget)
{
    const auto *holder = ViewEnvironment::value<CreateTicketActionKey>(widget, environmentKey);
    return holder ? holder->m_action : Action();
}

} // namespace doveraz
