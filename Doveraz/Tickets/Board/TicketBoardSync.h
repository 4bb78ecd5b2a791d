#pragma once

#include "Doveraz/Tickets/AgileTicketService.h"
#include "Platform/Persistence/PersistentIdentifier.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace doveraz {

class AgileTicket;
class Project;
class TicketChangeLedger;

// The board's side of the server, without widgets: it owns the board's
// AgileTicketService, syncs a project once when the board asks (a newer ask
// makes an older sync's answer worthless: it starts no polling) and starts
// polling after it, and writes the board's updates at once and uploads them
// one after another in the order they were made.
class TicketBoardSync : public QObject
{
    Q_OBJECT

public:
    explicit TicketBoardSync(QObject *parent = nullptr);
    ~TicketBoardSync() override;

    // Makes the service on the ledger (and its context) once; a later call
    // changes nothing.
    void ensureService(TicketChangeLedger *ledger);
    AgileTicketService *service() const { return m_service; }

    // The first call, and each one for another project (or none), syncs it
    // and then starts polling; a call for the project synced last does nothing.
    void syncProject(Project *project);

    // Writes and saves the update now and uploads the ticket after the uploads
    // queued before it; without a service nothing happens.
    void applyUpdate(AgileTicket *ticket, AgileTicketService::Update update);

private:
    QCoro::Task<> sync(QPointer<Project> project, quint64 generation);
    struct UpdateQueue;
    static QCoro::Task<> runUpdates(std::shared_ptr<UpdateQueue> queue);

    QPointer<AgileTicketService> m_service;
    std::optional<PersistentIdentifier> m_syncedProject;
    bool m_syncedOnce = false;
    quint64 m_syncGeneration = 0;
    std::shared_ptr<UpdateQueue> m_updates;
};

} // namespace doveraz
