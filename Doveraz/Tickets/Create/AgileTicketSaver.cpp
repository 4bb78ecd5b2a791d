/*
 * Turns ticket fields into created, edited or deleted tickets through coroutines that report by
 * Outcome: an exception from the service becomes texts in it and does not reach the caller.
 * create() and update() both store through saveStore(), whose failure is a console line and leaves
 * the outcome a success. Arguments are taken by value and objects as QPointer, because the
 * caller's copies, or the objects themselves, may be gone when a suspended call resumes.
 */
#include "Doveraz/Tickets/Create/AgileTicketSaver.h"

#include "Doveraz/App/NetworkError.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Persistence/ModelContext.h"

#include <QDateTime>
#include <QUuid>

namespace doveraz {

TicketStatus AgileTicketSaver::newTicketStatus()
{
    return AgileTicketService::isAutoEnqueueEnabled() ? TicketStatus::workQueue : TicketStatus::backlog;
}

void AgileTicketSaver::saveStore(ModelContext *context, const QString &storeFailureLine)
{
    // Without a context there is nothing to save, and nothing is logged.
    if (!context)
        return;
    try {
        context->save();
    } catch (...) {
        Console::line(storeFailureLine + describe(std::current_exception()));
    }
}

QCoro::Task<AgileTicketSaver::Outcome> AgileTicketSaver::create(QPointer<AgileTicketService> service,
                                                                QPointer<Project> project, AgileTicket::Fields fields,
                                                                QString storeFailureLine)
{
    Outcome outcome;
    if (!service)
        co_return outcome;
    // Starting the call and awaiting it share one try, so a throw at either point ends as an
    // outcome with no ticket.
    try {
        auto make = service->createTicket(project, fields.title, fields.summary, fields.creator, QUuid::createUuid(),
                                          fields.assignee, QUuid::createUuid(), fields.status, fields.mainFile,
                                          fields.associatedFiles);
        outcome.ticket = co_await std::move(make);
    } catch (...) {
        outcome.failure = describe(std::current_exception());
        outcome.shown = describeGenerically(std::current_exception());
        co_return outcome;
    }
    if (outcome.ticket) {
        outcome.ticket->setAttachments(fields.attachments);
        outcome.ticket->setNewFileRequests(fields.newFileRequests);
        // Asked again after the await: the service may have been destroyed while the call was
        // away. The ticket then has its attachments in memory, but no save is made here.
        if (service)
            saveStore(service->modelContext(), storeFailureLine);
    }
    co_return outcome;
}

AgileTicket *AgileTicketSaver::createUnstored(AgileTicket::Fields fields, QObject *owner)
{
    fields.createdAt = QDateTime::currentDateTimeUtc();
    // One clock reading for both, so a fresh ticket has equal times.
    fields.updatedAt = fields.createdAt;
    return new AgileTicket(fields, owner);
}

QCoro::Task<AgileTicketSaver::Outcome> AgileTicketSaver::update(QPointer<AgileTicketService> service,
                                                                QPointer<AgileTicket> ticket, AgileTicket::Fields fields)
{
    Outcome outcome;
    outcome.ticket = ticket;
    if (!ticket)
        co_return outcome;
    // The status, creation time and attachments in fields are not copied, so the ticket keeps its
    // own.
    ticket->setTitle(fields.title);
    ticket->setSummary(fields.summary);
    ticket->setCreator(fields.creator);
    ticket->setAssignee(fields.assignee);
    ticket->setMainFile(fields.mainFile);
    ticket->setAssociatedFilesArray(QList<QUrl>(fields.associatedFiles.cbegin(), fields.associatedFiles.cend()));
    ticket->setNewFileRequests(fields.newFileRequests);
    ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    if (!service)
        co_return outcome;
    // Saved before the upload, so that a failed upload cannot keep the edit out of the store.
    saveStore(service->modelContext(), QStringLiteral("Error saving ticket: "));
    // A ticket without a project has no project id to send, so it ends here without a failure.
    Project *project = ticket->parent();
    if (!project)
        co_return outcome;
    try {
        auto upload = service->updateTicket(ticket, project->projectId());
        co_await std::move(upload);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        outcome.failure = describe(error);
        // No connection says where to and why; the server's own refusals
        // keep their generic line.
        outcome.shown = TransportError::isTransportFailure(error) ? *outcome.failure : describeGenerically(error);
        // A refusal is final; after other errors the edit counts as kept.
        outcome.editKept = !NetworkError::isRefusal(error);
    }
    co_return outcome;
}

QCoro::Task<AgileTicketSaver::Outcome> AgileTicketSaver::remove(QPointer<AgileTicketService> service,
                                                                QPointer<AgileTicket> ticket)
{
    Outcome outcome;
    outcome.ticket = ticket;
    if (service) {
        try {
            auto removal = service->deleteTicket(ticket);
            co_await std::move(removal);
        } catch (...) {
            outcome.failure = describe(std::current_exception());
            outcome.shown = describeGenerically(std::current_exception());
        }
    } else if (ticket) {
        // With neither a service nor a ticket nothing happens, and the outcome carries no failure.
        ticket->setStatus(TicketStatus::deleted);
        ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    }
    co_return outcome;
}

} // namespace doveraz
