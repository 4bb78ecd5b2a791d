#pragma once

#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Workspace/PendingReindex.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace doveraz {

class ProjectOpenPipeline;
class WorkspaceController;

// Keeps the open project's semantic index current: files a ticket or the
// create-file sheet added, a file the user asked to reindex, and the
// summaries the background summariser wrote. It keeps the summaries'
// state (counts, why they stopped); the index and its map are the workspace
// controller's, stored through it, and the cache is written through the pipeline.
//
// Invariants:
// - The index carries its key-to-file map and is changed in place; the
//   controller's map is a copy re-read from it after each change.
// - A path whose index was replaced while it waited stores nothing and
//   writes no cache.
// - Summary notices are handed over in windows; a notice naming a file
//   outside the open root (a summariser of a project left behind) is dropped,
//   and so are the notices waiting when a new root is published.
// - Work that stopped because the service could not be reached is tried
//   again while the project stays open, one pass at a time: summaries take
//   only the files without a stored summary, and an index build that failed
//   so runs again with the summaries stored. A summary stop stays on the
//   card until a run stores a summary or goes through.
// - Everything here runs on the GUI thread; embedding and map reads run elsewhere.
class WorkspaceIndexUpkeep : public QObject
{
    Q_OBJECT

public:
    // The open project's summaries, reset with each new root.
    struct SummaryState
    {
        int toDo = 0;
        int done = 0;
        // Why they stopped before their end (the service could not be
        // reached), until a later run stores a summary or goes through.
        std::optional<QString> stopReason;
    };

    // summaryBatch: the window in which summary notices are collected;
    // stoppedWorkRetry: the wait before work that stopped is tried again.
    WorkspaceIndexUpkeep(WorkspaceController &workspace, ProjectOpenPipeline &pipeline,
        std::chrono::milliseconds summaryBatch, std::chrono::milliseconds stoppedWorkRetry);
    ~WorkspaceIndexUpkeep() override;

    const SummaryState &summaries() const { return m_summaries; }

    QCoro::Task<> addNewFilesToIndex(QList<QUrl> files);
    // The index step after the create-file sheet wrote files.
    QCoro::Task<> addCreatedFilesToIndex(QList<QUrl> files);
    QCoro::Task<> reindexPendingFile(PendingReindex pending);
    // One window of "didGenerateFileSummary" user-info maps, in arrival order.
    void handleSummaryNotifications(const QList<QVariantMap> &notices);
    QCoro::Task<> reindexWithSummary(QUrl file, QString summary);
    // A new root: the counts, the stop, the notices still waiting and the
    // retry of work that stopped are the project left's.
    void dropProjectState();
    // A summary run's counts; only the open project's are kept.
    void updateSummaryProgress(const QString &projectUrlString, int toDo, int done);
    // A summary run of the project ended; with a reason when the service
    // could not be reached (the run is tried again later).
    void summariesEnded(const QString &projectUrlString, const std::optional<QString> &stopReason);
    // The open project's index build failed; tried again later when the
    // service could not be reached.
    void indexBuildFailed(const std::exception_ptr &failure);

signals:
    // toDo or done
    void summaryProgressChanged();
    void stopReasonChanged();

private:
    // Whether the file's text may go to the embeddings service: links
    // followed, it lies inside the open project.
    bool mayIndex(const QUrl &file) const;
    // One change of the open index: the step reports whether the index is to
    // be stored. Without an index, one is built from the tree alone (no
    // summaries) instead. A failure of either is a console line after failureLead.
    using IndexStep = std::function<QCoro::Task<bool>(std::shared_ptr<SemanticIndex>)>;
    QCoro::Task<> changeIndexOrBuild(QString failureLead, IndexStep step);
    // Stores and caches the result unless the project changed meanwhile.
    QCoro::Task<bool> buildIndexFromTree(QString failureLead);
    QCoro::Task<bool> addFiles(QList<QUrl> files, std::shared_ptr<SemanticIndex> index);
    QCoro::Task<bool> reindexWithStoredSummary(QUrl file, std::shared_ptr<SemanticIndex> index);
    // Re-reads the map of the index a path changed and writes the cache,
    // unless the index was replaced meanwhile; whether it was stored.
    QCoro::Task<bool> storeUpdatedIndex(std::shared_ptr<SemanticIndex> index);
    void collectSummaryNotice(const QVariantMap &userInfo);
    void flushSummaryNotices();
    bool isOpenProject(const QString &projectUrlString) const;
    void setStopReason(const std::optional<QString> &reason);
    // One pass over the work that stopped.
    void retryStoppedWork();

    WorkspaceController &m_workspace;
    ProjectOpenPipeline &m_pipeline;
    SummaryState m_summaries;
    NotificationCenter::ObserverToken m_summaryObserver;
    QList<QVariantMap> m_summaryNotices;
    QTimer m_summaryWindow;
    QTimer m_stoppedWorkRetry;
    // The open project whose summaries stopped, while they wait for a retry.
    QString m_stoppedProject;
    bool m_indexBuildStopped = false;
};

} // namespace doveraz
