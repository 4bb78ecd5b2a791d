#include "Doveraz/Tickets/Board/ChatAgileTicketPane.h"

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Engine/Message.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"

#include <QVBoxLayout>

namespace doveraz {

QString ChatAgileTicketPane::backlogNotice(const QString &title)
{
    return QStringLiteral("Moved '") + title + QStringLiteral("' to Backlog.");
}

QString ChatAgileTicketPane::completionNotice(const QString &title)
{
    return QStringLiteral("Completed '") + title + QStringLiteral("'.");
}

QString ChatAgileTicketPane::failureNotice(const QString &title)
{
    return QStringLiteral("Processing failed for '") + title + QStringLiteral("'. Moved to Backlog.");
}

ChatAgileTicketPane::ChatAgileTicketPane(ChatViewModel *viewModel, Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("chatAgileTicketPane"));
    if (m_viewModel) {
        m_completedID = m_viewModel->completedTicketID();
        m_completedSummary = m_viewModel->completedTicketSummary();
        m_completedDiffs = m_viewModel->completedTicketDiffs();
        m_failedID = m_viewModel->failedTicketID();
        m_failedMessage = m_viewModel->failedTicketMessage();
        m_failureNonce = m_viewModel->failureEventNonce();
        m_stoppedID = m_viewModel->stoppedTicketID();
        m_stoppedNote = m_viewModel->stoppedTicketNote();
        m_stopNonce = m_viewModel->stopEventNonce();
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_board = new AgileTicketPaneView(boardInputs(), this);
    layout->addWidget(m_board);
    if (!m_viewModel)
        return;
    connect(m_viewModel, &ChatViewModel::activeTicketIDChanged, this, &ChatAgileTicketPane::update);
    connect(m_viewModel, &ChatViewModel::lastCreatedTicketChanged, this, &ChatAgileTicketPane::update);
    connect(m_viewModel, &ChatViewModel::completedTicketIDChanged, this, [this] {
        m_completedID = m_viewModel->completedTicketID();
        m_completedSummary = m_viewModel->completedTicketSummary();
        m_completedDiffs = m_viewModel->completedTicketDiffs();
        update();
    });
    connect(m_viewModel, &ChatViewModel::failureEventNonceChanged, this, [this] {
        m_failedID = m_viewModel->failedTicketID();
        m_failedMessage = m_viewModel->failedTicketMessage();
        m_failureNonce = m_viewModel->failureEventNonce();
        update();
    });
    connect(m_viewModel, &ChatViewModel::stopEventNonceChanged, this, [this] {
        m_stoppedID = m_viewModel->stoppedTicketID();
        m_stoppedNote = m_viewModel->stoppedTicketNote();
        m_stopNonce = m_viewModel->stopEventNonce();
        update();
    });
}

void ChatAgileTicketPane::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    update();
}

void ChatAgileTicketPane::update()
{
    m_board->setInputs(boardInputs());
}

AgileTicketPaneView::Inputs ChatAgileTicketPane::boardInputs()
{
    AgileTicketPaneView::Inputs inputs;
    inputs.onAddToBacklog = [this](AgileTicket *ticket) { postNotice(backlogNotice(ticket->title())); };
    inputs.onAddToQueue = [this](AgileTicket *ticket) { enqueue(ticket); };
    inputs.onComplete = [this](AgileTicket *ticket) { postNotice(completionNotice(ticket->title())); };
    inputs.onFailure = [this](AgileTicket *ticket) { postNotice(failureNotice(ticket->title())); };
    inputs.vectorIndex = m_inputs.vectorIndex;
    inputs.fileMap = m_inputs.fileMap;
    inputs.project = m_inputs.project;
    inputs.completedTicketID = m_completedID;
    inputs.completedTicketSummary = m_completedSummary;
    inputs.completedTicketDiffs = m_completedDiffs;
    inputs.failedTicketID = m_failedID;
    inputs.failedTicketMessage = m_failedMessage;
    inputs.failureEventNonce = m_failureNonce;
    inputs.stoppedTicketID = m_stoppedID;
    inputs.stoppedTicketNote = m_stoppedNote;
    inputs.stopEventNonce = m_stopNonce;
    if (m_viewModel) {
        inputs.activeTicketID = m_viewModel->activeTicketID();
        inputs.injectedTicket = m_viewModel->lastCreatedTicket();
    }
    inputs.layout = m_inputs.layoutMode == ChatViewLayoutMode::ticketsTop ? TicketPaneLayout::horizontal
                                                                          : TicketPaneLayout::vertical;
    return inputs;
}

void ChatAgileTicketPane::postNotice(const QString &text)
{
    if (m_viewModel)
        m_viewModel->appendMessage(Message::text(false, text));
}

void ChatAgileTicketPane::enqueue(AgileTicket *ticket)
{
    if (!m_viewModel || !ticket)
        return;
    if (m_viewModel->activeTicketID() == ticket->id() || m_viewModel->ticketQueue().contains(ticket))
        return;
    m_viewModel->enqueueTicket(ticket, m_inputs.viewModelContext);
}

} // namespace doveraz
