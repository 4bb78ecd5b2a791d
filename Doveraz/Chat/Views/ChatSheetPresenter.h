#pragma once

#include "Doveraz/Chat/Engine/ChatViewModelContext.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace doveraz {

class AgileTicket;
class ChatViewModel;
class CreateAgileTicketSheet;
class FileChooserSheet;
class PendingAgileTicketSheet;

// Shows the sheets of one chat window: window-modal, one of each kind at a
// time, each freed once it closes. The file chooser and the pending tickets
// sheet follow the engine's flags both ways (a sheet closed from outside, by
// Escape or the window manager, lowers its flag). Tickets created from a
// sheet are told in the transcript and handed to the board, one by one. The
// window builds the ticket sheets; this only presents and closes them.
class ChatSheetPresenter : public QObject
{
    Q_OBJECT

public:
    // A fresh context for one engine call.
    using ContextProvider = std::function<ChatViewModelContext()>;

    ChatSheetPresenter(ChatViewModel *engine, QWidget *window, ContextProvider context);

    // Closes the create sheet shown, if any, without telling the window.
    void dismissCreateTicketSheet();
    void presentCreateTicketSheet(CreateAgileTicketSheet *sheet);
    void closeCreateTicketSheet();

    bool isShowingPendingTicketsSheet() const { return m_pendingTicketsSheet != nullptr; }
    void dismissPendingTicketsSheet();
    void presentPendingTicketsSheet(PendingAgileTicketSheet *sheet);

    // The notice in the transcript, and the board files the ticket.
    void ticketCreatedFromMessage(AgileTicket *ticket);
    void ticketsCreatedFromSuggestions(const QList<AgileTicket *> &tickets);

    // The texts of the notices for created tickets.
    static QString createdFromMessageNotice(const QString &title);
    static QString createdFromSuggestionNotice(const QString &title);

private:
    // Window-modal, freed when closed; onFinished runs however it closes.
    void presentSheet(QDialog *sheet, std::function<void()> onFinished);
    void presentFileChooser();
    void postNotice(const QString &text);

    ChatViewModel *m_engine;
    QWidget *m_window;
    ContextProvider m_context;
    QPointer<FileChooserSheet> m_fileChooser;
    QPointer<CreateAgileTicketSheet> m_createTicketSheet;
    QPointer<PendingAgileTicketSheet> m_pendingTicketsSheet;
};

} // namespace doveraz
