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
#include <memory>

namespace doveraz {

class WorkspaceController;

// Keeps the open project's semantic index current: files a ticket or the
// create-file sheet added, a file the user asked to reindex, and the
// summaries the background summariser wrote. It changes the workspace
// controller's index and map, and writes the cache through the pipeline.
//
// Invariants:
// - The index carries its key-to-file map and is changed in place; the
//   controller's map is a copy re-read from it after each change.
// - A path whose index was replaced while it waited stores nothing and
//   writes no cache.
// - Summary notices are handed over in windows; a notice naming a file
//   outside the open root (a summariser of a project left behind) is dropped,
//   and so are the notices waiting when a new root is published.
// - Everything here runs on the GUI thread; embedding and map reads run elsewhere.
class WorkspaceIndexUpkeep : public QObject
{
    Q_OBJECT

public:
    // summaryBatch: the window in which summary notices are collected.
    WorkspaceIndexUpkeep(WorkspaceController &workspace, std::chrono::milliseconds summaryBatch);
    ~WorkspaceIndexUpkeep() override;

    QCoro::Task<> addNewFilesToIndex(QList<QUrl> files);
    // The index step after the create-file sheet wrote files.
    QCoro::Task<> addCreatedFilesToIndex(QList<QUrl> files);
    QCoro::Task<> reindexPendingFile(PendingReindex pending);
    // One window of "didGenerateFileSummary" user-info maps, in arrival order.
    void handleSummaryNotifications(const QList<QVariantMap> &notices);
    QCoro::Task<> reindexWithSummary(QUrl file, QString summary);
    // A new root: the notices still waiting name files of the project left.
    void dropSummaryNotices();

private:
    // Builds from the tree alone (no summaries), for a path that finds no
    // index; stores and caches the result unless the project changed meanwhile.
    QCoro::Task<bool> buildIndexFromTree(QString failureLead);
    // Re-reads the map of the index a path changed and writes the cache,
    // unless the index was replaced meanwhile; whether it was stored.
    QCoro::Task<bool> storeUpdatedIndex(std::shared_ptr<SemanticIndex> index);
    void collectSummaryNotice(const QVariantMap &userInfo);
    void flushSummaryNotices();

    WorkspaceController &m_workspace;
    NotificationCenter::ObserverToken m_summaryObserver;
    QList<QVariantMap> m_summaryNotices;
    QTimer m_summaryWindow;
};

} // namespace doveraz
