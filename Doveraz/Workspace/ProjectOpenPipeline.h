#pragma once

#include "Doveraz/Chat/Engine/ProjectCompiler.h"
#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Git/GitRepoStatus.h"
#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Model/FileItem.h"
#include "Doveraz/Workspace/ConfigLoadResult.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <exception>
#include <list>
#include <memory>
#include <optional>

namespace doveraz {

class GitStore;
class Project;
class ProjectFileIndexer;
class ProjectFileSummarizer;
class WorkspaceController;

// Opening a project in the workspace: the tree and the root, the
// configuration, git, the file records and summaries, the semantic index
// restored from its cache or built, and the build checks; and the writes of
// the index cache. It keeps what the open reads and checks (configuration,
// ignore rules, compilers, git, the index build's progress); the controller
// forwards it to the view, which renders the controller alone. The root and
// the index are the controller's: the pipeline publishes them through it.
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
    // Where the index build stands; reset with each new root.
    struct IndexProgress
    {
        int processed = 0;
        int total = 0;
        QString currentFile;
        // The description of the last build's failure, until the next build starts.
        std::optional<QString> failure;
        // Pieces the index left out (of the index of another build, or none).
        qint64 skippedPieces = 0;
    };

    explicit ProjectOpenPipeline(WorkspaceController &workspace);
    ~ProjectOpenPipeline() override;

    const std::optional<DoverazMasterConfig> &masterConfig() const { return m_masterConfig; }
    const QList<ProjectCompiler> &projectCompilers() const { return m_projectCompilers; }
    // Build commands of the configuration that cannot be used, one console line each.
    const QStringList &compilerProblems() const { return m_compilerProblems; }
    const QList<GitIgnoreRule> &ignoreRules() const { return m_ignoreRules; }
    GitStore *gitStore() const { return m_gitStore; }
    const GitRepoStatus &gitStatus() const { return m_gitStatus; }
    const IndexProgress &indexProgress() const { return m_progress; }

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
    // A new root is being published: the configuration, ignore rules,
    // compilers, git store and progress of the project left go.
    void dropProjectState();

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

signals:
    void masterConfigChanged();
    void projectCompilersChanged();
    void gitStoreChanged();
    void gitStatusChanged();
    // processed, total or current file
    void indexingProgressChanged();
    void indexingFailureChanged();
    // compiler problems or skipped pieces
    void indexNotesChanged();
    // A summary run's counts, for the project of that URL text.
    void summaryProgressReported(const QString &projectUrlString, int toDo, int done);
    // A summary run of the project ended; with a reason when the service
    // could not be reached.
    void summariesEnded(const QString &projectUrlString, const std::optional<QString> &stopReason);
    // The open project's index build failed.
    void indexBuildFailed(const std::exception_ptr &failure);
    // A run of openProject ended (finished or stopped as no longer the latest).
    void openEnded(const QUrl &folderUrl);

private:
    struct CacheWrite
    {
        QUuid projectId;
        std::shared_ptr<SemanticIndex> index;
    };

    void alignProjectId(Project *record, const DoverazMasterConfig &config);
    void connectGitStore(const QUrl &folderUrl);
    void applyGitStatus();
    void noteSkippedPieces();
    void setIndexingFailure(const std::optional<QString> &failure);
    void startFileIndexer(const QString &urlString, const QString &title, QList<QUrl> files);
    QCoro::Task<> runFileIndexer(ProjectFileIndexer *indexer, QString urlString, QString title, QList<QUrl> files);
    QCoro::Task<> runFileSummarizer(ProjectFileSummarizer *summarizer, QString urlString);
    QCoro::Task<> buildIndexForOpen(quint64 run, FileItem tree, QString projectUrlString);
    QCoro::Task<> configureProjectCompilers(quint64 run, QUrl folderUrl, QList<DoverazConfigEntry> entries);
    QCoro::Task<> reconfigureProjectCompilers(QUrl folderUrl, QUrl configFile);
    void updateIndexingProgress(quint64 run, int processed, int total, const QString &fileName);
    void startCacheWrite(CacheWrite write);
    void cacheWriteFailed(CacheWrite write);

    WorkspaceController &m_workspace;

    std::optional<DoverazMasterConfig> m_masterConfig;
    QList<ProjectCompiler> m_projectCompilers;
    QStringList m_compilerProblems;
    QList<GitIgnoreRule> m_ignoreRules;
    GitStore *m_gitStore = nullptr;
    GitRepoStatus m_gitStatus;
    IndexProgress m_progress;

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
    // Writes that failed (a full disk), one per project: tried again later,
    // ever less often, until one goes through or that project's index asks
    // for a write of its own.
    QList<CacheWrite> m_failedCacheWrites;
    QTimer m_cacheRetry;
    std::chrono::milliseconds m_cacheRetryDelay;
};

} // namespace doveraz
