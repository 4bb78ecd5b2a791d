/*
 * Changes the open project's semantic index in place, then publishes the change through
 * storeUpdatedIndex, which copies the map to the workspace controller and has the cache written.
 * Created files and user reindexes go through changeIndexOrBuild, which builds a whole index when
 * there is none yet. Summary notices are gathered for one timer window, filtered against the open
 * root and reindexed one after another. A coroutine here may resume after this object is gone or
 * the index was replaced, hence the QPointer and the index comparison after a wait. A second timer
 * repeats summary runs and index builds that stopped.
 */
#include "Doveraz/Workspace/WorkspaceIndexUpkeep.h"

#include "Doveraz/Index/IndexFileSelection.h"
#include "Doveraz/Index/ProjectFileSummarizer.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Model/RecordLookup.h"
#include "Doveraz/Workspace/ProjectOpenPipeline.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Doveraz/Workspace/WorkspaceSupport.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCoro/QCoroFuture>

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

using workspace::isFolder;
using workspace::neighborCountOf;

namespace {

// The service could not be reached at all (as opposed to answering no).
bool reachedNoService(const std::exception_ptr &error)
{
    // The failure may come bare or wrapped in a VectorStoreError, so both forms are tested.
    if (TransportError::isTransportFailure(error))
        return true;
    try {
        // An exception_ptr does not show its type; rethrowing it lets the catch clauses sort it.
        std::rethrow_exception(error);
    } catch (const VectorStoreError &wrapped) {
        return TransportError::isTransportFailure(wrapped.underlying());
    } catch (...) {
        return false;
    }
}

} // namespace

WorkspaceIndexUpkeep::WorkspaceIndexUpkeep(WorkspaceController &workspace, ProjectOpenPipeline &pipeline,
    std::chrono::milliseconds summaryBatch, std::chrono::milliseconds stoppedWorkRetry)
    : m_workspace(workspace)
    , m_pipeline(pipeline)
{
    // Both timers fire once per start, so an idle project causes no periodic work.
    m_summaryWindow.setSingleShot(true);
    m_summaryWindow.setInterval(summaryBatch);
    connect(&m_summaryWindow, &QTimer::timeout, this, &WorkspaceIndexUpkeep::flushSummaryNotices);
    m_stoppedWorkRetry.setSingleShot(true);
    m_stoppedWorkRetry.setInterval(stoppedWorkRetry);
    connect(&m_stoppedWorkRetry, &QTimer::timeout, this, &WorkspaceIndexUpkeep::retryStoppedWork);
    // Posted from the summariser's thread; queued to this one.
    m_summaryObserver = NotificationCenter::defaultCenter().addObserver(ProjectFileSummarizer::didGenerateFileSummary,
        this, [this](const QVariantMap &userInfo) { collectSummaryNotice(userInfo); });
}

WorkspaceIndexUpkeep::~WorkspaceIndexUpkeep()
{
    // The observer's callback holds a bare this, so it must not outlive the object.
    NotificationCenter::defaultCenter().removeObserver(m_summaryObserver);
}

QCoro::Task<bool> WorkspaceIndexUpkeep::storeUpdatedIndex(std::shared_ptr<SemanticIndex> index)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    // Comparing pointers is enough: an index is changed in place, so a different pointer means it
    // was replaced.
    if (!index || index != m_workspace.vectorIndex())
        co_return false;
    // The map is read under the index's lock, which a cache write or another
    // path's update may hold for long: never on the GUI thread.
    QFuture<SemanticIndex::FileMap> mapFuture = QtConcurrent::run([index] { return index->fileMap(); });
    SemanticIndex::FileMap map = co_await takeResult(std::move(mapFuture));
    // Checked again because the project or its index may have changed during the wait. The order
    // matters too: self must be tested before m_workspace is read.
    if (!self || index != m_workspace.vectorIndex())
        co_return false;
    m_workspace.storeIndexMap(std::move(map));
    m_pipeline.writeCache(index);
    co_return true;
}

QCoro::Task<bool> WorkspaceIndexUpkeep::buildIndexFromTree(QString failureLead)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    if (!m_workspace.rootItem())
        co_return false;
    // Taken before the wait, so that a project opened during the build makes this run outdated.
    const quint64 run = m_pipeline.currentRun();
    // The build gets its own item to move from; the controller's root item stays in place.
    FileItem tree = *m_workspace.rootItem();
    const int neighbors = neighborCountOf(m_pipeline.masterConfig());
    std::optional<QString> model = WorkspaceController::indexEmbeddingModel;
    // The open project's ignore rules: what git ignores never goes to the model.
    QList<GitIgnoreRule> rules = m_pipeline.ignoreRules();
    QHash<QUrl, QString> noSummaries;
    SemanticVectorStore::ProgressCallback noProgress;
    std::shared_ptr<SemanticIndex> built;
    try {
        built = co_await SemanticVectorStore::buildIndex(std::move(tree), neighbors, std::move(model),
            std::move(rules), std::move(noSummaries), std::move(noProgress));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A failure of an outdated run is not shown, since it concerns a project no longer open.
        if (self && m_pipeline.isLatestRun(run))
            Console::line(failureLead + describe(failure));
        co_return false;
    }
    // Another project, or an index that arrived meanwhile: this one is not stored.
    if (!self || !m_pipeline.isLatestRun(run) || m_workspace.vectorIndex())
        co_return false;
    m_workspace.storeIndex(built);
    m_pipeline.writeCache(built);
    co_return true;
}

QCoro::Task<> WorkspaceIndexUpkeep::changeIndexOrBuild(QString failureLead, IndexStep step)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    const std::shared_ptr<SemanticIndex> index = m_workspace.vectorIndex();
    if (!index) {
        // The result is not needed: the build stores its own index and reports its own failure,
        // and the step is not run.
        co_await buildIndexFromTree(failureLead);
        co_return;
    }
    bool changed = false;
    try {
        changed = co_await step(index);
    } catch (...) {
        Console::line(failureLead + describe(std::current_exception()));
        co_return;
    }
    // A step that reports false leaves the published map and the cache as they are.
    if (!self || !changed)
        co_return;
    co_await storeUpdatedIndex(index);
}

bool WorkspaceIndexUpkeep::mayIndex(const QUrl &file) const
{
    // With no project open there is no root to lie inside, so the answer is false.
    const std::optional<QUrl> root = m_workspace.projectRootURL();
    return root && IndexFileSelection::isInsideProject(file, *root);
}

QCoro::Task<> WorkspaceIndexUpkeep::addNewFilesToIndex(QList<QUrl> files)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    const std::shared_ptr<SemanticIndex> index = m_workspace.vectorIndex();
    if (!index)
        co_return;
    // The map as last published; a scan per file costs less on the GUI thread
    // than hashing a large project's every URL.
    const SemanticIndex::FileMap known = m_workspace.vectorMap();
    bool added = false;
    for (const QUrl &url : std::as_const(files)) {
        // The find compares the map's values, the file URLs, not its keys. The cheap test against
        // known files comes first, so the file system is asked only about new ones.
        if (std::find(known.cbegin(), known.cend(), url) != known.cend() || isFolder(url) || !mayIndex(url))
            continue;
        // The try sits inside the loop so that one unreadable file costs only itself. With three
        // files of which the second throws, the first and third are still added and then published
        // by one storeUpdatedIndex.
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
    // With nothing added, the map read and the cache write are spared.
    if (!added)
        co_return;
    co_await storeUpdatedIndex(index);
}

QCoro::Task<> WorkspaceIndexUpkeep::addCreatedFilesToIndex(QList<QUrl> files)
{
    // The step is passed by value into the coroutine, which keeps the captured file list alive
    // across its waits.
    return changeIndexOrBuild(QStringLiteral("⚠️ Failed to add new files to vector index: "),
        [this, files = std::move(files)](std::shared_ptr<SemanticIndex> index) {
            return addFiles(files, std::move(index));
        });
}

QCoro::Task<bool> WorkspaceIndexUpkeep::addFiles(QList<QUrl> files, std::shared_ptr<SemanticIndex> index)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    for (const QUrl &url : std::as_const(files)) {
        if (!mayIndex(url))
            continue;
        // Not caught here: an exception ends the loop and reaches changeIndexOrBuild, which writes
        // it after the caller's failure lead.
        co_await SemanticVectorStore::addFile(url, std::nullopt, index);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> WorkspaceIndexUpkeep::reindexPendingFile(PendingReindex pending)
{
    return changeIndexOrBuild(QStringLiteral("⚠️ Failed to reindex file: "),
        [this, file = pending.url](std::shared_ptr<SemanticIndex> index) {
            return reindexWithStoredSummary(file, std::move(index));
        });
}

QCoro::Task<bool> WorkspaceIndexUpkeep::reindexWithStoredSummary(QUrl file, std::shared_ptr<SemanticIndex> index)
{
    if (!mayIndex(file))
        co_return false;
    std::optional<QString> summary;
    try {
        // The summary is copied out before the wait below, so no ProjectFile pointer is held
        // across it.
        const QList<ProjectFile *> found =
            m_workspace.modelContext().fetch<ProjectFile>(oneByUrlString(urlString(file)));
        if (!found.isEmpty())
            summary = found.first()->summary();
    } catch (const std::exception &) {
        // Reindexed by its text alone.
    }
    co_await SemanticVectorStore::reindexFile(file, summary, index);
    co_return true;
}

void WorkspaceIndexUpkeep::collectSummaryNotice(const QVariantMap &userInfo)
{
    // A summary of the open project was stored: its summaries go on again.
    const std::optional<QUrl> root = m_workspace.projectRootURL();
    // Only a file under the open root clears the stop; a late summary from a project left behind
    // must not.
    if (m_summaries.stopReason && root) {
        const QUrl file = userInfo.value(QStringLiteral("url")).toUrl();
        if (file.isLocalFile() && !relativePath(file.toLocalFile(), root->toLocalFile()).isEmpty())
            setStopReason(std::nullopt);
    }
    m_summaryNotices.append(userInfo);
    // Later notices do not restart the window, so a steady stream cannot put the flush off. With a
    // batch of 500 ms, notices at 0, 200 and 450 ms are all handled at 500 ms.
    if (!m_summaryWindow.isActive())
        m_summaryWindow.start();
}

void WorkspaceIndexUpkeep::flushSummaryNotices()
{
    // The list is emptied before it is handled, so a notice that comes later opens a new window.
    const QList<QVariantMap> notices = std::exchange(m_summaryNotices, {});
    // The list can be empty here: dropProjectState clears it but leaves the window's timer
    // running.
    if (!notices.isEmpty())
        handleSummaryNotifications(notices);
}

void WorkspaceIndexUpkeep::dropProjectState()
{
    m_summaries.toDo = 0;
    m_summaries.done = 0;
    emit summaryProgressChanged();
    setStopReason(std::nullopt);
    m_summaryNotices.clear();
    m_stoppedWorkRetry.stop();
    // Cleared along with the timer, otherwise a stop in the next project would start a pass that
    // still carries this project's work.
    m_stoppedProject.clear();
    m_indexBuildStopped = false;
}

bool WorkspaceIndexUpkeep::isOpenProject(const QString &projectUrlString) const
{
    const std::optional<QUrl> root = m_workspace.projectRootURL();
    return root && urlString(*root) == projectUrlString;
}

void WorkspaceIndexUpkeep::setStopReason(const std::optional<QString> &reason)
{
    // Callers may set the same reason repeatedly; listeners hear only real changes.
    if (reason == m_summaries.stopReason)
        return;
    m_summaries.stopReason = reason;
    emit stopReasonChanged();
}

void WorkspaceIndexUpkeep::updateSummaryProgress(const QString &projectUrlString, int toDo, int done)
{
    if (!isOpenProject(projectUrlString))
        return;
    m_summaries.toDo = toDo;
    m_summaries.done = done;
    emit summaryProgressChanged();
}

void WorkspaceIndexUpkeep::summariesEnded(const QString &projectUrlString, const std::optional<QString> &stopReason)
{
    // A run of a project left behind says nothing about the open one.
    if (!isOpenProject(projectUrlString))
        return;
    // An empty reason means the run went through, which clears an earlier stop.
    setStopReason(stopReason);
    if (!stopReason)
        return;
    // The files left keep no summary: the next run takes them up, and
    // nothing stored is asked for again.
    m_stoppedProject = projectUrlString;
    m_stoppedWorkRetry.start();
}

void WorkspaceIndexUpkeep::indexBuildFailed(const std::exception_ptr &failure)
{
    // A build that cannot work (no files, a refusal) fails the same way again.
    if (!reachedNoService(failure))
        return;
    m_indexBuildStopped = true;
    // Starting a running timer restarts it, so a summary stop and a build failure share one pass.
    // With a wait of 30 s, a stop at 0 s and a failure at 10 s are both retried at 40 s.
    m_stoppedWorkRetry.start();
}

void WorkspaceIndexUpkeep::retryStoppedWork()
{
    // Taken and cleared before the run starts, so that a stop reported by the new run is kept for
    // the next pass.
    const QString project = std::exchange(m_stoppedProject, {});
    if (!project.isEmpty() && isOpenProject(project))
        m_pipeline.startFileSummarizer(project);
    // A failure of this build asks for the next pass.
    if (std::exchange(m_indexBuildStopped, false) && !m_workspace.vectorIndex())
        startDetached(m_pipeline.rebuildIndex(), this, {});
}

void WorkspaceIndexUpkeep::handleSummaryNotifications(const QList<QVariantMap> &notices)
{
    QList<std::pair<QUrl, QString>> pairs;
    // The root is read when the window closes, not when each notice came, so the filter below uses
    // the project open now.
    const std::optional<QUrl> rootUrl = m_workspace.projectRootURL();
    const QString root = rootUrl ? rootUrl->toLocalFile() : QString();
    for (const QVariantMap &notice : notices) {
        const QVariant url = notice.value(QStringLiteral("url"));
        const QVariant summary = notice.value(QStringLiteral("summary"));
        // The types must match exactly: a URL sent as a string is skipped, not converted.
        if (url.metaType() != QMetaType::fromType<QUrl>() || summary.metaType() != QMetaType::fromType<QString>())
            continue;
        // A summariser of a project left behind keeps running: its files are not this project's.
        const QUrl file = url.toUrl();
        if (root.isEmpty() || !file.isLocalFile() || relativePath(file.toLocalFile(), root).isEmpty())
            continue;
        // Arrival order is kept, so a file named twice in this batch ends with its later summary.
        pairs.append({file, summary.toString()});
    }
    if (pairs.isEmpty())
        return;
    // The lambda captures nothing and takes its data as parameters: those are kept in the
    // coroutine's frame, while captures would go with the lambda object at the end of this method.
    auto reindexAll = [](QPointer<WorkspaceIndexUpkeep> self, QList<std::pair<QUrl, QString>> pairs) -> QCoro::Task<> {
        for (const auto &[file, summary] : pairs) {
            if (!self)
                co_return;
            // Awaited one by one, so the files of a batch do not change the index at the same
            // time.
            co_await self->reindexWithSummary(file, summary);
        }
    };
    startDetached(reindexAll(QPointer<WorkspaceIndexUpkeep>(this), std::move(pairs)), this, {});
}

QCoro::Task<> WorkspaceIndexUpkeep::reindexWithSummary(QUrl file, QString summary)
{
    QPointer<WorkspaceIndexUpkeep> self(this);
    // Looked up anew for each file: when the project changes in mid-batch, mayIndex turns the
    // remaining files away.
    const std::shared_ptr<SemanticIndex> index = m_workspace.vectorIndex();
    if (!index || !mayIndex(file))
        co_return;
    try {
        co_await SemanticVectorStore::reindexFile(file, summary, index);
    } catch (...) {
        Console::line(QStringLiteral("⚠️ Failed to reindex with summary: ") + describe(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // False when the index was replaced during the wait; the success line is then left out.
    const bool stored = co_await storeUpdatedIndex(index);
    if (stored)
        Console::line(QStringLiteral("🔄 Reindexed ") + file.fileName() + QStringLiteral(" with new LLM summary."));
}

} // namespace doveraz
