#pragma once

// What the workspace tests share: one test backend per executable for
// embeddings and summaries, a fresh store and controller per test, project
// folders as real git repositories, and the cache folder of a project id.
// Header-only: it names application classes, which the support library does not link.

#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/IndexCache.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "support/TempGitRepo.h"
#include "support/TestBackend.h"
#include "support/WaitFor.h"
#include "support/routes/Routes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <chrono>
#include <memory>

namespace doveraz::test {

inline const QString embeddingsRoute = QStringLiteral("/v1/embeddings");

class WorkspaceFixture
{
public:
    TestBackend backend;
    std::unique_ptr<QTemporaryDir> storeDir;
    std::unique_ptr<ModelContainer> container;
    // The main context's, as the application keeps it beside its store.
    std::unique_ptr<TicketChangeLedger> ticketLedger;
    std::unique_ptr<WorkspaceController> controller;

    // In initTestCase.
    void start()
    {
        backend.start();
        UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), backend.baseUrl());
        UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), backend.baseUrl());
        CloudLLMService::resetBaseURLForTesting();
        test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-workspace"));
        test::waitFor(CredentialStore::shared()->write(QStringLiteral("authToken"), "session-token"));
    }

    // In init. Summaries fail unless a test asks for them, so no summary
    // notice reindexes anything behind a test's back.
    void reset(std::chrono::milliseconds summaryBatch = std::chrono::milliseconds(200),
        std::chrono::milliseconds autosave = std::chrono::milliseconds(800),
        std::chrono::milliseconds stoppedWorkRetry = WorkspaceController::Intervals().stoppedWorkRetry)
    {
        closeStore();
        backend.reset();
        backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/summary"),
            BackendReply::json(500, R"({"error":"summaries are off in this test"})"));
        storeDir = std::make_unique<QTemporaryDir>();
        container = makeDoverazModelContainer(storeDir->filePath(QStringLiteral("store.sqlite")));
        ticketLedger = std::make_unique<TicketChangeLedger>(container->mainContext());
        WorkspaceController::Intervals intervals;
        intervals.summaryBatch = summaryBatch;
        intervals.autosave = autosave;
        intervals.stoppedWorkRetry = stoppedWorkRetry;
        controller = std::make_unique<WorkspaceController>(container->mainContext(), intervals);
    }

    // In cleanup.
    void finish()
    {
        closeStore();
        const std::optional<QString> cache = IndexCache::cacheDirectory(QUuid::createUuid());
        if (cache)
            QDir(QFileInfo(*cache).path()).removeRecursively();
    }

    // The controller and the ledger go before the store they work on.
    void closeStore()
    {
        controller.reset();
        // Deferred deletions (git stores, watchers) go before the store.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ticketLedger.reset();
        container.reset();
        storeDir.reset();
    }

    // Runs the whole pipeline for the folder, as opening it does.
    void open(const QUrl &folder)
    {
        test::waitFor(controller->openProject(folder, controller->fetchOrCreateProject(folder)));
    }

    // The main context's changes, written when it returns. That context does
    // not wait for a busy store (a background run's save, the log restart
    // after a checkpoint): its save() then leaves them pending, and what
    // reads the store (a live query, another context) goes on without them
    // until the write goes in.
    void saveNow() { test::waitFor(container->mainContext().saveWhenStoreIsFree()); }

    int embeddingRequests() const { return int(backend.requests(QStringLiteral("POST"), embeddingsRoute).size()); }

    // Every embedding request fails from now on (or works again).
    void failEmbeddings(bool fail)
    {
        if (fail)
            backend.setReply(QStringLiteral("POST"), embeddingsRoute,
                BackendReply::json(500, R"({"error":{"message":"the embedding service failed"}})"));
        else
            installEmbeddingsRoutes(backend);
    }

    static bool cacheExists(const QUuid &projectId)
    {
        const std::optional<QString> folder = IndexCache::cacheDirectory(projectId);
        return folder && QFileInfo::exists(*folder + QStringLiteral("/metadata.json"));
    }

    // The cache folders written so far, by project id text.
    static QStringList cachedProjects()
    {
        const std::optional<QString> folder = IndexCache::cacheDirectory(QUuid::createUuid());
        if (!folder)
            return {};
        return QDir(QFileInfo(*folder).path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// A project folder: a git repository with a few text files sharing no words.
struct ProjectFolder
{
    TempGitRepo repo;

    explicit ProjectFolder(const QByteArray &config = {})
    {
        repo.writeFile(QStringLiteral("alpha.txt"), "apples oranges bananas fruit orchard harvest\n");
        repo.writeFile(QStringLiteral("beta.txt"), "rockets engines orbit launch thrust satellite\n");
        if (!config.isEmpty())
            repo.writeFile(QStringLiteral("vederuv-avozir.json"), config);
    }

    QUrl url() const { return fileUrl(repo.path()); }
    QUrl file(const QString &relative) const { return fileUrl(repo.filePath(relative)); }
    QString path() const { return QDir::cleanPath(repo.path()); }
};

// A configuration with the given members after "combined" and "projects".
inline QByteArray configText(const QString &members = {}, const QString &projects = QStringLiteral("[]"))
{
    QString text = QStringLiteral("{\"combined\":false,\"projects\":") + projects;
    if (!members.isEmpty())
        text += QLatin1Char(',') + members;
    return (text + QLatin1Char('}')).toUtf8();
}

inline QString idMember(const QUuid &id)
{
    return QStringLiteral("\"id\":\"") + uuidText(id) + QLatin1Char('"');
}

inline QString entry(const QString &name, const QString &root, const std::optional<QString> &buildCommand)
{
    QString text = QStringLiteral("{\"name\":\"%1\",\"platform\":\"swift\",\"root\":\"%2\",\"include\":[]").arg(name, root);
    if (buildCommand)
        text += QStringLiteral(",\"buildCommand\":\"%1\"").arg(*buildCommand);
    return text + QLatin1Char('}');
}

} // namespace doveraz::test
