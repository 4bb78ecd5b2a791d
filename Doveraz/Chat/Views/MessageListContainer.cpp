/*
 * Gives one MessagesListView the whole widget through a layout without margins, and passes every
 * render's inputs on to it, returning the list's own answer unchanged.
 */
#include "Doveraz/Chat/Views/MessageListContainer.h"

#include <QVBoxLayout>

namespace doveraz {

MessageListContainer::MessageListContainer(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_view(new MessagesListView(std::move(inputs), this))
{
    setObjectName(QStringLiteral("messageListContainer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

bool MessageListContainer::render(Inputs inputs)
{
    return m_view->render(std::move(inputs));
}

} // namespace doveraz
