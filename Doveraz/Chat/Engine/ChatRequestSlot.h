#pragma once

#include "Doveraz/LLM/CloudStreamEventKind.h"
#include "Platform/Foundation/CancellationToken.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

namespace doveraz {

struct Message;
struct TicketRun;

// What a ticket's work needs of its chat engine: the one request slot a chat
// turn and a ticket's edit share, the status line shown while it runs, the
// transcript and the file selection. The engine implements it; the ticket
// queue and its helpers see nothing else of the engine.
class ChatRequestSlot
{
public:
    // The request in the slot: its generation, the token that cancels it and,
    // for a ticket's edit, the ticket's run.
    struct Request
    {
        quint64 generation = 0;
        CancellationToken cancellation;
        std::shared_ptr<TicketRun> ticketRun;
    };

    // Cancels the request in the slot (a ticket's edit is stopped and failed)
    // and puts a new one there.
    virtual Request beginRequest(std::shared_ptr<TicketRun> ticketRun) = 0;
    virtual bool isCurrentRequest(quint64 generation) const = 0;
    // Ends the request in the slot; false when it is no longer there (cancelled
    // or replaced), and then nothing of the newer state may be touched.
    virtual bool endRequest(quint64 generation) = 0;
    virtual bool hasRequest() const = 0;
    // Neither a request in the slot nor a turn still shown as running.
    virtual bool isIdle() const = 0;
    // Hands each event of an edit's stream to the status line, on the GUI
    // thread, while the request is current.
    virtual CloudStreamUpdateHandler editUpdateHandler(const Request &request) = 0;

    virtual void setProcessingAI(bool processing) = 0;
    virtual void setStreamReasoningText(const QString &text) = 0;
    virtual void appendMessage(const Message &message) = 0;
    virtual void setFileSelection(const QSet<QUrl> &selection) = 0;

protected:
    ~ChatRequestSlot() = default;
};

} // namespace doveraz
