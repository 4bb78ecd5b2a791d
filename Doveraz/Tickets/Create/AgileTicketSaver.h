#pragma once

#include "Doveraz/Model/AgileTicket.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>

#include <optional>

class QObject;

namespace doveraz {

class AgileTicketService;
class ModelContext;
class Project;

// How the ticket sheets store what the user wrote: through the ticket service
// when there is one, else as a ticket in no store. Nothing here touches a
// widget, so a sheet that is closed while a call is away only misses the
// outcome; the ticket itself is finished either way.
//
// A failed call comes back as its reason twice: in full for the console and
// in the words a sheet shows (a server's refusal in its generic line).
class AgileTicketSaver
{
public:
    struct Outcome
    {
        AgileTicket *ticket = nullptr;
        std::optional<QString> failure;
        QString shown;
        // A failed edit upload that the ticket service keeps and sends with
        // the next sync; false when the server refused it.
        bool editKept = false;
    };

    // Work Queue while new tickets are queued on their own, else Backlog.
    static TicketStatus newTicketStatus();

    // Uploads a new ticket with fresh creator and assignee identifiers. The
    // stored ticket then gets fields' attachments and new-file requests and
    // the store is saved at once, so a quit right after creating loses none
    // of them; a failed store save is a console line led by storeFailureLine.
    static QCoro::Task<Outcome> create(QPointer<AgileTicketService> service, QPointer<Project> project,
                                       AgileTicket::Fields fields, QString storeFailureLine);
    // A ticket in no store, created and updated now, belonging to owner.
    static AgileTicket *createUnstored(AgileTicket::Fields fields, QObject *owner);

    // Writes fields' text and files into ticket, saves the store and sends the
    // edit to the server when the ticket has a project. A failed upload leaves
    // the edit stored, and pending unless the server refused it; a transport
    // failure is shown in full.
    static QCoro::Task<Outcome> update(QPointer<AgileTicketService> service, QPointer<AgileTicket> ticket,
                                       AgileTicket::Fields fields);

    // Deletes through the service, or marks a ticket in no store deleted.
    static QCoro::Task<Outcome> remove(QPointer<AgileTicketService> service, QPointer<AgileTicket> ticket);

    // Saves context, a failure only a console line after storeFailureLine.
    static void saveStore(ModelContext *context, const QString &storeFailureLine);
};

} // namespace doveraz
