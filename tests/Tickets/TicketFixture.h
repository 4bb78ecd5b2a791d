#pragma once

// What the ticket service tests share: the test backend with its ticket
// table, a store file in a temporary folder with one project and the store's
// ticket ledger, and helpers to make tickets and read what the client sent.

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Network/NetworkSession.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "App/BackendFixture.h"
#include "support/routes/TicketRoutes.h"
#include "support/WaitFor.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QtTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace doveraz::test {

inline const QString ticketListRoute = QStringLiteral("projects/{projectId}/tickets");
inline const QString ticketRoute = QStringLiteral("projects/{projectId}/tickets/{ticketId}");

// Holds a backend reply until the test lets it go (or a long time passed).
struct Gate
{
    std::atomic<bool> open{false};

    void wait() const
    {
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!open && !deadline.hasExpired())
            QThread::msleep(5);
    }
};

class TicketFixture
{
public:
    BackendFixture backend;
    std::unique_ptr<QTemporaryDir> storeDir;
    std::unique_ptr<ModelContainer> container;
    // The main context's, as the application keeps it beside its store.
    std::unique_ptr<TicketChangeLedger> ticketLedger;
    QPointer<Project> project;

    // In initTestCase.
    void start() { backend.start(); }

    // In init: default routes, no token, auto-enqueue unset, a fresh store with one project.
    void reset()
    {
        backend.reset();
        UserDefaults::standard().remove(AgileTicketService::autoEnqueueKey);
        UserDefaults::standard().remove(AgileTicketService::unsentEditsKey);
        closeStore();
        storeDir = std::make_unique<QTemporaryDir>();
        openStore(storeDir->filePath(QStringLiteral("store.sqlite")));
        project = addProject(QStringLiteral("Board"));
    }

    // In cleanup.
    void finish()
    {
        closeStore();
        storeDir.reset();
    }

    // As at a restart: the store file opened anew, its records read afresh.
    void reopen()
    {
        const QString path = container->path();
        const QUuid projectId = project->projectId();
        closeStore();
        openStore(path);
        for (Project *stored : context().fetch<Project>()) {
            if (stored->projectId() == projectId)
                project = stored;
        }
    }

    AgileTicket *storedTicket(const QUuid &id) const
    {
        for (AgileTicket *ticket : context().fetch<AgileTicket>()) {
            if (ticket->id() == id)
                return ticket;
        }
        return nullptr;
    }

    ModelContext &context() const { return container->mainContext(); }
    TicketChangeLedger &ledger() const { return *ticketLedger; }
    // The main context leaves a save pending while the store is busy (the log
    // restart after each checkpoint); a record the fixture calls saved is written.
    void saveNow() { test::waitFor(context().saveWhenStoreIsFree()); }
    TestBackend &server() { return backend.backend; }
    std::shared_ptr<TicketTable> table() { return TicketTable::of(backend.backend); }
    QString projectKey(const Project *p = nullptr) const { return uuidText((p ? p : project.data())->projectId()); }

    Project *addProject(const QString &title)
    {
        auto *added = new Project(QUuid::createUuid(), title, urlString(QUrl::fromLocalFile("/projects/" + title + "/")));
        context().insert(added);
        saveNow();
        return added;
    }

    // A saved ticket of the project (or of none), Backlog, main file App.swift.
    AgileTicket *addTicket(const QString &title, Project *parent, TicketStatus status = TicketStatus::backlog,
                           const QList<QUrl> &files = {})
    {
        const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-3600);
        auto *ticket = new AgileTicket({.title = title,
                                        .summary = title + " summary",
                                        .creator = QStringLiteral("Ada"),
                                        .creatorId = QUuid::createUuid(),
                                        .assignee = QStringLiteral("Unassigned"),
                                        .status = status,
                                        .mainFile = QUrl::fromLocalFile(QStringLiteral("/projects/Board/App.swift")),
                                        .createdAt = created,
                                        .updatedAt = created});
        context().insert(ticket);
        ticket->setParent(parent);
        ticket->setAssociatedFilesArray(files);
        saveNow();
        return ticket;
    }

    // Makes every save of the store file fail from now on, as a full disk would.
    void failSaves()
    {
        const QString name = QStringLiteral("failSaves");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(container->path());
            QVERIFY(db.open());
            for (const char *table : {"AgileTicket", "GitDiff"}) {
                for (const char *event : {"INSERT", "UPDATE"}) {
                    QSqlQuery query(db);
                    QVERIFY2(query.exec(QStringLiteral("CREATE TRIGGER \"fail%1%2\" BEFORE %2 ON \"%1\" "
                                                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                                            .arg(QLatin1String(table), QLatin1String(event))),
                             qPrintable(query.lastError().text()));
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Makes the next PUT of a ticket fail: the backend stopped (unreachable), else
    // its answer status. The guard starts a stopped backend again on its port.
    auto failNextTicketPut(bool unreachable, int status = 500)
    {
        const int port = server().port();
        auto restart = qScopeGuard([this, port] {
            if (!server().isRunning())
                server().start(port);
        });
        if (unreachable)
            server().stop();
        else
            server().enqueueReply(QStringLiteral("PUT"), ticketRoute, BackendReply::json(status, R"({"error":"down"})"));
        return restart;
    }

    // The JSON bodies the client sent with that method to that route pattern.
    QList<nlohmann::json> sentBodies(const QString &method, const QString &route)
    {
        QList<nlohmann::json> bodies;
        for (const RecordedRequest &request : server().requests(method, route))
            bodies.append(nlohmann::json::parse(request.body.toStdString()));
        return bodies;
    }

private:
    // A new ledger beside each store opened: none restored until the first
    // merge or send, as after a restart.
    void openStore(const QString &path)
    {
        container = makeDoverazModelContainer(path);
        ticketLedger = std::make_unique<TicketChangeLedger>(container->mainContext());
    }

    // The ledger goes before its store.
    void closeStore()
    {
        ticketLedger.reset();
        container.reset();
    }
};

// A request of ours through the client's own network access, answered: what
// the server answered before it was sent has reached the client by then, and
// what the client sent before it has reached the server.
inline void witnessRoundTrip(TestBackend &backend)
{
    std::unique_ptr<QNetworkReply> reply(
        NetworkSession::forCurrentThread()->get(QNetworkRequest(QUrl(backend.baseUrl() + QStringLiteral("/witness")))));
    QSignalSpy answered(reply.get(), &QNetworkReply::finished);
    QVERIFY(answered.wait(20000));
}

// Whether the service's PUT of the ticket failed.
inline bool updateFails(AgileTicketService &service, AgileTicket *ticket, const QUuid &projectId)
{
    try {
        test::waitFor(service.updateTicket(ticket, projectId));
    } catch (...) {
        return true;
    }
    return false;
}

// A server ticket with every field a new ticket needs.
inline nlohmann::json serverTicket(const QUuid &id, const QString &title, const QString &status)
{
    return nlohmann::json{{"id", uuidText(id).toStdString()},
                          {"title", title.toStdString()},
                          {"summary", (title + " from the server").toStdString()},
                          {"creator", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"},
                          {"assignee", "16FD2706-8BAF-433B-82EB-8C7FADA847DA"},
                          {"status", status.toStdString()},
                          {"mainFile", "file:///projects/Board/Server.swift"}};
}

// The setting's two states a new ticket's first column follows: absent
// (auto-enqueue on by default) and off. Columns "autoEnqueue" (invalid: absent)
// and "status".
inline void addAutoEnqueueRows()
{
    QTest::addColumn<QVariant>("autoEnqueue");
    QTest::addColumn<QString>("status");
    QTest::newRow("auto-enqueue absent") << QVariant() << "Work Queue";
    QTest::newRow("auto-enqueue off") << QVariant(false) << "Backlog";
}

inline void setAutoEnqueue(const QVariant &autoEnqueue)
{
    if (autoEnqueue.isValid())
        UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, autoEnqueue);
    else
        UserDefaults::standard().remove(AgileTicketService::autoEnqueueKey);
}

} // namespace doveraz::test
