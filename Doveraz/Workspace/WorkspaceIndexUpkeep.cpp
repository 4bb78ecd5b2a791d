#include "Doveraz/Workspace/WorkspaceIndexUpkeep.h"

#include "Doveraz/Index/ProjectFileSummarizer.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Workspace/ProjectOpenPipeline.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Doveraz/Workspace/WorkspaceSupport.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCoro/QCoroFuture>

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

using workspace::isFolder;
using workspace::neighborCountOf;
using workspace::oneByUrlString;
using workspace::releaseOnWorker;

WorkspaceIndexUpkeep::WorkspaceIndexUpkeep(WorkspaceController &workspace, std::chrono::milliseconds summaryBatch)
    : m_workspace(workspace)
{
    m_summaryWindow.setSingleShot(true);
    m_summaryWindow.setInterval(summaryBatch);
    connect(&m_summaryWindow, &QTimer::timeout, this, &WorkspaceIndexUpkeep::flushSummaryNotices);
    // Posted from the summariser's thread; queued to this one.
    m_summaryObserver = NotificationCenter::defaultCenter().addObserver(ProjectFileSummarizer::didGenerateFileSummary,
        this, [this](const QVariantMap &userInfo) { collectSummaryNotice(userInfo); });
}

WorkspaceIndexUpkeep::~WorkspaceIndexUpkeep()
{
    NotificationCenter::defaultCenter().removeObserver(m_summaryObserver);
}

QCoro::Task<bool> WorkspaceIndexUpkeep::storeUpdatedIndex(std::shared_ptr<SemanticIndex> index)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    WorkspaceController &w = m_workspace;
    if (!index || index != w.m_vectorIndex)
        co_return false;
    // The map is read under the index's lock, which a cache write or another
    // path's update may hold for long: never on the GUI thread.
    QFuture<SemanticIndex::FileMap> mapFuture = QtConcurrent::run([index] { return index->fileMap(); });
    SemanticIndex::FileMap map = co_await mapFuture;
    if (!self || index != w.m_vectorIndex)
        co_return false;
    releaseOnWorker(std::exchange(w.m_vectorMap, std::move(map)));
    emit w.vectorIndexChanged();
    w.m_pipeline->writeCache(index, SemanticVectorStore::embeddingModel());
    co_return true;
}

QCoro::Task<bool> WorkspaceIndexUpkeep::buildIndexFromTree(QString failureLead)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    WorkspaceController &w = m_workspace;
    if (!w.m_rootItem)
        co_return false;
    const quint64 run = w.m_pipeline->currentRun();
    FileItem tree = *w.m_rootItem;
    const int neighbors = neighborCountOf(w.m_masterConfig);
    std::optional<QString> model = WorkspaceController::indexEmbeddingModel;
    // The open project's ignore rules: what git ignores never goes to the model.
    QList<GitIgnoreRule> rules = w.m_ignoreRules;
    QHash<QUrl, QString> noSummaries;
    SemanticVectorStore::ProgressCallback noProgress;
    std::shared_ptr<SemanticIndex> built;
    try {
        built = co_await SemanticVectorStore::buildIndex(std::move(tree), neighbors, std::move(model),
            std::move(rules), std::move(noSummaries), std::move(noProgress));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && w.m_pipeline->isLatestRun(run))
            Console::line(failureLead + describe(failure));
        co_return false;
    }
    // Another project, or an index that arrived meanwhile: this one is not stored.
    if (!self || !w.m_pipeline->isLatestRun(run) || w.m_vectorIndex)
        co_return false;
    w.storeIndex(built);
    w.m_pipeline->writeCache(built, SemanticVectorStore::embeddingModel());
    co_return true;
}

QCoro::Task<> WorkspaceIndexUpkeep::addNewFilesToIndex(QList<QUrl> files)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    const std::shared_ptr<SemanticIndex> index = m_workspace.m_vectorIndex;
    if (!index)
        co_return;
    // The map as last published; a scan per file costs less on the GUI thread
    // than hashing a large project's every URL.
    const SemanticIndex::FileMap known = m_workspace.m_vectorMap;
    bool added = false;
    for (const QUrl &url : std::as_const(files)) {
        if (std::find(known.cbegin(), known.cend(), url) != known.cend() || isFolder(url))
            continue;
        try {
            co_await SemanticVectorStore::addFile(url, std::nullopt, index);
            added = true;
        } catch (...) {
            Console::line(QStringLiteral("⚠️ Failed to add new file to vector index: ")
                + describe(std::current_exception()));
        }
        if (!self)
            co_return;
    }
    if (!added)
        co_return;
    co_await storeUpdatedIndex(index);
}

QCoro::Task<> WorkspaceIndexUpkeep::addCreatedFilesToIndex(QList<QUrl> files)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    const QString failureLead = QStringLiteral("⚠️ Failed to add new files to vector index: ");
    const std::shared_ptr<SemanticIndex> index = m_workspace.m_vectorIndex;
    if (!index) {
        co_await buildIndexFromTree(failureLead);
        co_return;
    }
    for (const QUrl &url : std::as_const(files)) {
        try {
            co_await SemanticVectorStore::addFile(url, std::nullopt, index);
        } catch (...) {
            Console::line(failureLead + describe(std::current_exception()));
            co_return;
        }
        if (!self)
            co_return;
    }
    co_await storeUpdatedIndex(index);
}

QCoro::Task<> WorkspaceIndexUpkeep::reindexPendingFile(PendingReindex pending)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    const QString failureLead = QStringLiteral("⚠️ Failed to reindex file: ");
    const std::shared_ptr<SemanticIndex> index = m_workspace.m_vectorIndex;
    if (!index) {
        co_await buildIndexFromTree(failureLead);
        co_return;
    }
    std::optional<QString> summary;
    try {
        const QList<ProjectFile *> found =
            m_workspace.m_modelContext->fetch<ProjectFile>(oneByUrlString(urlString(pending.url)));
        if (!found.isEmpty())
            summary = found.first()->summary();
    } catch (const std::exception &) {
        // Reindexed by its text alone.
    }
    try {
        co_await SemanticVectorStore::reindexFile(pending.url, summary, index);
    } catch (...) {
        Console::line(failureLead + describe(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    co_await storeUpdatedIndex(index);
}

void WorkspaceIndexUpkeep::collectSummaryNotice(const QVariantMap &userInfo)
{
    m_summaryNotices.append(userInfo);
    if (!m_summaryWindow.isActive())
        m_summaryWindow.start();
}

void WorkspaceIndexUpkeep::flushSummaryNotices()
{
    const QList<QVariantMap> notices = std::exchange(m_summaryNotices, {});
    if (!notices.isEmpty())
        handleSummaryNotifications(notices);
}

void WorkspaceIndexUpkeep::dropSummaryNotices()
{
    m_summaryNotices.clear();
}

void WorkspaceIndexUpkeep::handleSummaryNotifications(const QList<QVariantMap> &notices)
{
    QList<std::pair<QUrl, QString>> pairs;
    const std::optional<QUrl> &rootUrl = m_workspace.m_projectRootURL;
    const QString root = rootUrl ? rootUrl->toLocalFile() : QString();
    for (const QVariantMap &notice : notices) {
        const QVariant url = notice.value(QStringLiteral("url"));
        const QVariant summary = notice.value(QStringLiteral("summary"));
        if (url.metaType() != QMetaType::fromType<QUrl>() || summary.metaType() != QMetaType::fromType<QString>())
            continue;
        // A summariser of a project left behind keeps running: its files are not this project's.
        const QUrl file = url.toUrl();
        if (root.isEmpty() || !file.isLocalFile() || relativePath(file.toLocalFile(), root).isEmpty())
            continue;
        pairs.append({file, summary.toString()});
    }
    if (pairs.isEmpty())
        return;
    auto reindexAll = [](QPointer<WorkspaceIndexUpkeep> self, QList<std::pair<QUrl, QString>> pairs) -> QCoro::Task<> {
        for (const auto &[file, summary] : pairs) {
            if (!self)
                co_return;
            co_await self->reindexWithSummary(file, summary);
        }
    };
    startDetached(reindexAll(QPointer<WorkspaceIndexUpkeep>(this), std::move(pairs)), this, {});
}

QCoro::Task<> WorkspaceIndexUpkeep::reindexWithSummary(QUrl file, QString summary)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    const std::shared_ptr<SemanticIndex> index = m_workspace.m_vectorIndex;
    if (!index)
        co_return;
    try {
        co_await SemanticVectorStore::reindexFile(file, summary, index);
    } catch (...) {
        Console::line(QStringLiteral("⚠️ Failed to reindex with summary: ") + describe(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    const bool stored = co_await storeUpdatedIndex(index);
    if (stored)
        Console::line(QStringLiteral("🔄 Reindexed ") + file.fileName() + QStringLiteral(" with new LLM summary."));
}

} // namespace doveraz
