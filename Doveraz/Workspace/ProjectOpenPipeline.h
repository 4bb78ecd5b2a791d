#pragma once

#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Workspace/ConfigLoadResult.h"
#include "Doveraz/Workspace/FileItem.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <list>
#include <memory>
#include <optional>

namespace doveraz {

class Project;
class ProjectFileIndexer;
class ProjectFileSummarizer;
class WorkspaceController;

// Opening a project in the workspace: the tree and the root, the
// configuration, git, the file records and summaries, the semantic index
// restored from its cache or built, and the build checks; and the writes of
// the index cache. It writes the workspace controller's state, which stays
// the one object the view renders.
//
// Invariants:
// - One project at a time. Publishing a new root drops everything of the
//   previous one (index, map, compilers, git store, configuration, selection,
//   document, progress) after saving a dirty document to its own file, so
//   chat context, edits and build checks only ever reach the open project.
// - The current project changes with the root, not before: until the new root
//   is published, the old root, its chat and its index are the open project's.
//   The root is announced last, once nothing of the old project is left.
// - Each open is a run with a number; a run that is no longer the latest stops
//   after its next wait and writes nothing more.
// - A built index's cache belongs to the project that was built, open or not.
//   Cache writes run one at a time; requests meanwhile fold into one more
//   write of the latest index per project, so opening another project never
//   drops the write a project still waits for.
// - Background record and summary runs are kept until each ends; destroying
//   the pipeline cancels the summaries and lets each run end on a thread of
//   its own (the store waits for them), never on the GUI thread.
// - The compilers follow the configuration file: the open checks its build
//   commands, and so does every save of it in the editor while it is open.
// - All state is written on the GUI thread; disk, git, process and embedding
//   work runs elsewhere.
class ProjectOpenPipeline : public QObject
{
    Q_OBJECT

public:
    explicit ProjectOpenPipeline(WorkspaceController &workspace);
    ~ProjectOpenPipeline() override;

    // The stored project of the folder, or a new one inserted unsaved.
    Project *fetchOrCreateProject(const QUrl &folderUrl);
    // The whole pipeline for the folder; returns when it has finished or stopped.
    QCoro::Task<> openProject(QUrl folderUrl, QPointer<Project> record);
    // Starts the pipeline from the event loop's side; a failure is a console line.
    void startOpen(const QUrl &folderUrl, Project *record);
    // Finds, reads and decodes the folder's configuration. Synchronous: keep it
    // off the GUI thread.
    static ConfigLoadResult loadConfig(const QUrl &folderUrl);
    // The initialise-project sheet succeeded for the folder: the pipeline again.
    void initProjectSucceeded(const QUrl &folderUrl);
    // After a store change: when the open project's record was deleted, the
    // root folder gets its record again, with the same project id, saved at once.
    void remakeDeletedProject();

    quint64 currentRun() const { return m_openRun; }
    bool isLatestRun(quint64 run) const { return run == m_openRun; }

    // Starts a summary run of the project's files that have no summary yet.
    void startFileSummarizer(const QString &urlString);
    // Builds the open project's index again after its build failed, as the
    // open does: with the summaries stored, progress and failure shown.
    QCoro::Task<> rebuildIndex();

    // The editor wrote this file: when it is the open project's configuration,
    // its build commands are read again and checked, as the open does; the
    // rest of the open is not run again.
    void fileSaved(const QUrl &file);

    // Queues a write of the open project's index cache (when it has an id).
    void writeCache(const std::shared_ptr<SemanticIndex> &index);

private:
    struct CacheWrite
    {
        QUuid projectId;
        std::shared_ptr<SemanticIndex> index;
    };

    // Makes the folder the open root and record the current project, after
    // dropping everything of the project before.
    void publishRoot(const QUrl &folderUrl, const FileItem &tree, Project *record);
    void promptProjectCreation(const QUrl &folderUrl, const FileItem &tree);
    void alignProjectId(Project *record, const DoverazMasterConfig &config);
    void connectGitStore(const QUrl &folderUrl);
    void startFileIndexer(const QString &urlString, const QString &title, const QList<QUrl> &files);
    QCoro::Task<> runFileIndexer(ProjectFileIndexer *indexer, QString urlString, QString title, QList<QUrl> files);
    QCoro::Task<> runFileSummarizer(ProjectFileSummarizer *summarizer, QString urlString);
    QCoro::Task<> buildIndexForOpen(quint64 run, FileItem tree, QString projectUrlString);
    QCoro::Task<> configureProjectCompilers(quint64 run, QUrl folderUrl, QList<DoverazConfigEntry> entries);
    QCoro::Task<> reconfigureProjectCompilers(QUrl folderUrl, QUrl configFile);
    void updateIndexingProgress(quint64 run, int processed, int total, const QString &fileName);
    void startCacheWrite(CacheWrite write);

    WorkspaceController &m_workspace;
    quint64 m_openRun = 0;
    // Only the latest check of the build commands sets the compilers: a saved
    // configuration and the open may check them side by side.
    quint64 m_compilerCheck = 0;

    // Background record and summary runs, kept until each ends; destroying a
    // summariser cancels its run.
    std::list<std::unique_ptr<ProjectFileIndexer>> m_indexers;
    std::list<std::unique_ptr<ProjectFileSummarizer>> m_summarizers;

    bool m_cacheWriting = false;
    // At most one per project, in the order the projects asked.
    QList<CacheWrite> m_pendingCacheWrites;
};

} // namespace doveraz
