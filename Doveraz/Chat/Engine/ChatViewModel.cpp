#include "Doveraz/Chat/Engine/ChatViewModel.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/GitDiff.h"

#include <QTimer>

namespace doveraz {

ChatViewModel::ChatViewModel(QObject *parent)
    : QObject(parent)
{
}

// A request still running finds the engine gone and changes nothing.
ChatViewModel::~ChatViewModel() = default;

void ChatViewModel::appendMessage(const Message &message)
{
    m_messages.append(message);
    emit messagesChanged();
}

void ChatViewModel::setComposedMessage(const QString &text)
{
    assign(m_composedMessage, text, &ChatViewModel::composedMessageChanged);
}

void ChatViewModel::setFileSelection(const QSet<QUrl> &selection)
{
    assign(m_fileSelection, selection, &ChatViewModel::fileSelectionChanged);
}

void ChatViewModel::setShowingFilePicker(bool showing)
{
    assign(m_showingFilePicker, showing, &ChatViewModel::showingFilePickerChanged);
}

QList<AgileTicket *> ChatViewModel::ticketQueue() const
{
    QList<AgileTicket *> tickets;
    for (const QPointer<AgileTicket> &ticket : m_ticketQueue) {
        if (ticket)
            tickets.append(ticket);
    }
    return tickets;
}

AgileTicket *ChatViewModel::lastCreatedTicket() const
{
    return m_lastCreatedTicket;
}

void ChatViewModel::setLastCreatedTicket(AgileTicket *ticket)
{
    if (m_lastCreatedTicket == ticket)
        return;
    m_lastCreatedTicket = ticket;
    emit lastCreatedTicketChanged();
}

void ChatViewModel::setShowingPendingTicketsSheet(bool showing)
{
    assign(m_showingPendingTicketsSheet, showing, &ChatViewModel::showingPendingTicketsSheetChanged);
}

ChatViewModel::AIRequest ChatViewModel::beginAIRequest()
{
    if (m_currentAIRequest)
        m_currentAIRequest->cancellation.cancel();
    m_currentAIRequest = AIRequest{++m_lastRequestGeneration, CancellationToken()};
    return *m_currentAIRequest;
}

bool ChatViewModel::isCurrentAIRequest(quint64 generation) const
{
    return m_currentAIRequest && m_currentAIRequest->generation == generation;
}

void ChatViewModel::processNextTicketIfIdle(const ChatViewModelContext &context)
{
    if (!isIdle() || ticketQueue().isEmpty())
        return;
    // Always a later event: every end path returns before the next ticket starts.
    QTimer::singleShot(0, this, [this, context] { startNextTicket(context); });
}

void ChatViewModel::startNextTicket(const ChatViewModelContext &context)
{
    Q_UNUSED(context);
    // A chat turn or another start may have come first.
    if (!isIdle() || ticketQueue().isEmpty())
        return;
    // The ticket stays queued: carrying it out (edit, build checks, retries)
    // is the ticket run's, which this engine does not have yet.
}

void ChatViewModel::cancelCurrentRequest(const ChatViewModelContext &context)
{
    const bool hadRequest = m_currentAIRequest.has_value();
    if (hadRequest) {
        m_currentAIRequest->cancellation.cancel();
        m_currentAIRequest.reset();
    }
    setStreamReasoningText(QString());
    setProcessingAI(false);
    assign(m_activeTicketID, std::optional<QUuid>(), &ChatViewModel::activeTicketIDChanged);
    assign(m_activeTicketTitle, std::optional<QString>(), &ChatViewModel::activeTicketTitleChanged);
    if (hadRequest)
        appendMessage(Message::text(false, QStringLiteral("Request cancelled.")));
    processNextTicketIfIdle(context);
}

} // namespace doveraz
