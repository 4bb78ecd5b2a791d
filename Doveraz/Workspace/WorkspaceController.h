#pragma once

#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Chat/Engine/ProjectCompiler.h"
#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Git/GitRepoStatus.h"
#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Workspace/ConfigLoadResult.h"
#include "Doveraz/Workspace/FileItem.h"
#include "Doveraz/Workspace/PendingReindex.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <variant>

class QMimeData;

namespace doveraz {

class FileTag;
class GitStore;
class ModelContainer;
class ModelContext;
class Project;
class ProjectFile;
class ProjectFileIndexer;
class ProjectFileSummarizer;
template<class T> class LiveQuery;

// The open project's state in the workspace, without widgets: the file tree,
// the root, the configuration, the semantic index with its progress, the
// build checks, the git store, the editor document, the selection history and
// the file records. The workspace view owns one and renders it from its
// signals; every pipeline path runs headless through it.
//
// Invariants:
// - One project at a time. Publishing a new root drops everything of the
//   previous one (index, map, compilers, git store, configuration, selection,
//   document, progress) after saving a dirty document to its own file, so
//   chat context, edits and build checks only ever reach the open project.
// - Each open is a run with a number; a run that is no longer the latest stops
//   after its next wait and writes nothing more.
// - The index carries its key-to-file map and is changed in place; vectorMap()
//   is a copy re-read from it after each change. A path whose index was
//   replaced while it waited stores nothing and writes no cache.
// - All state is written on the thread that owns the controller (the GUI
//   thread); disk, git, process and embedding work runs elsewhere.
class WorkspaceController : public QObject
{
    Q_OBJECT

public:
    // Timings that tests shorten.
    struct Intervals
    {
        // Summary notices are handed over in windows of this length.
        std::chrono::milliseconds summaryBatch = std::chrono::seconds(5);
        // Quiet after the last edit before the document is saved.
        std::chrono::milliseconds autosave = std::chrono::milliseconds(800);
    };

    // The folder importer's answer: the chosen folders, or its error.
    using FolderPickResult = std::variant<QList<QUrl>, std::exception_ptr>;

    static const QString defaultModelID;
    static const QString indexEmbeddingModel;

    // modelContext is the window's main context; its container serves the
    // background indexer, summariser and index build. It must outlive the controller.
    explicit WorkspaceController(ModelContext &modelContext, QObject *parent = nullptr);
    WorkspaceController(ModelContext &modelContext, Intervals intervals, QObject *parent = nullptr);
    ~WorkspaceController() override;

    // ---- state ---------------------------------------------------------------

    ModelContext &modelContext() const { return *m_modelContext; }
    const std::optional<FileItem> &rootItem() const { return m_rootItem; }
    std::optional<QUrl> projectRootURL() const { return m_projectRootURL; }
    Project *currentProject() const;
    const std::optional<DoverazMasterConfig> &masterConfig() const { return m_masterConfig; }
    const QList<ProjectCompiler> &projectCompilers() const { return m_projectCompilers; }
    GitStore *gitStore() const { return m_gitStore; }
    const GitRepoStatus &gitStatus() const { return m_gitStatus; }

    std::shared_ptr<SemanticIndex> vectorIndex() const { return m_vectorIndex; }
    const SemanticIndex::FileMap &vectorMap() const { return m_vectorMap; }
    int indexingProcessed() const { return m_indexingProcessed; }
    int indexingTotal() const { return m_indexingTotal; }
    const QString &indexingCurrentFile() const { return m_indexingCurrentFile; }
    // The description of the last build's failure, until the next build starts.
    const std::optional<QString> &indexingFailure() const { return m_indexingFailure; }
    int summariesToDo() const { return m_summariesToDo; }
    int summariesDone() const { return m_summariesDone; }

    const CodeDocument &codeDocument() const { return m_codeDocument; }
    bool isDirty() const { return m_isDirty; }
    bool suppressAutosave() const { return m_suppressAutosave; }
    std::optional<QUrl> selection() const { return m_selection; }
    // The tree's selection; every change runs the selection handling (history,
    // a dirty document saved, the new file loaded).
    void setSelection(const std::optional<QUrl> &selection);
    const QList<QUrl> &navHistory() const { return m_navHistory; }
    int navIndex() const { return m_navIndex; }
    bool isNavigatingHistory() const { return m_isNavigatingHistory; }
    bool canGoBack() const { return m_navIndex >= 1; }
    bool canGoForward() const { return m_navIndex < m_navHistory.size() - 1; }
    void pushHistory(const QUrl &url);
    void goBack();
    void goForward();
    // The chat's request to open a file: selected, a dirty document saved, loaded.
    void selectFromChat(const QUrl &url);

    bool showingInitProjectSheet() const { return m_showingInitProjectSheet; }
    void setShowingInitProjectSheet(bool showing);
    std::optional<QUrl> pendingFolderURL() const { return m_pendingFolderURL; }
    const std::optional<PendingReindex> &pendingReindex() const { return m_pendingReindex; }
    void setPendingReindex(const std::optional<PendingReindex> &pending);

    const QString &selectedModelID() const { return m_selectedModelID; }
    void setSelectedModelID(const QString &modelID);

    // Every tag, sorted by name.
    LiveQuery<FileTag> &allTags() const { return *m_allTags; }

    // A fresh context for one call on the chat engine.
    ChatViewModelContext chatContext();

    // ---- opening a folder ------------------------------------------------------

    // Takes the first dropped URL, else the dropped text as a file URL, and
    // opens it (later, from the event loop). False when the drop holds neither.
    bool handleDrop(const QMimeData *mimeData);
    // Opens the folder; anything that is not a folder is ignored quietly.
    void openFolder(const QUrl &url);
    void folderPicked(const FolderPickResult &result);
    // The files a ticket's edits rewrote: records, tree, open document, index.
    void handleExternalFilesUpdated(const QList<QUrl> &urls);
    ProjectFile *fetchProjectFile(const QUrl &url);
    void ensureProjectFile(const QUrl &url, Project *project);

    // ---- the project-open pipeline ----------------------------------------------

    // The stored project of the folder, or a new one inserted unsaved.
    Project *fetchOrCreateProject(const QUrl &folderUrl);
    // The whole pipeline for the folder; returns when it has finished or stopped.
    QCoro::Task<> openProject(QUrl folderUrl, QPointer<Project> record);
    // Finds, reads and decodes the folder's configuration. Synchronous: keep it
    // off the GUI thread.
    static ConfigLoadResult loadConfig(const QUrl &folderUrl);
    // The initialise-project sheet succeeded for the folder: the pipeline again.
    void initProjectSucceeded(const QUrl &folderUrl);
    // After a store change: when the open project's record was deleted (the
    // cache sheet's clear), the root folder gets its record again, with the
    // same project id, saved at once, and currentProjectChanged tells the views.
    void remakeDeletedProject();

    // ---- created files ---------------------------------------------------------------

    // Where the create-file sheet starts: the selected folder, the selected
    // file's folder, else the tree's root.
    std::optional<QUrl> createFileStartFolder() const;
    // Records, shows and indexes the files the create-file sheet wrote.
    QCoro::Task<> filesCreated(QList<QUrl> urls);

    // ---- semantic index upkeep -----------------------------------------------------

    QCoro::Task<> addNewFilesToIndex(QList<QUrl> files);
    // The index step after the create-file sheet wrote files.
    QCoro::Task<> addCreatedFilesToIndex(QList<QUrl> files);
    QCoro::Task<> reindexPendingFile(PendingReindex pending);
    // One window of "didGenerateFileSummary" user-info maps, in arrival order.
    void handleSummaryNotifications(const QList<QVariantMap> &notices);
    QCoro::Task<> reindexWithSummary(QUrl file, QString summary);

    // ---- document I/O ------------------------------------------------------------------

    // Loads the file into the document off the GUI thread (a folder empties it;
    // a file that is no text leaves it empty and bound to no file).
    void loadFile(const QUrl &url);
    // The user's edit of the document's text.
    void setDocumentText(const QString &text);
    // Runs after every change of the document's text: dirty and one autosave
    // request, unless the workspace itself made the change.
    void textChanged();

    // Saves a dirty document now (before log-out, a created file shown, closing).
    void saveIfDirty();

    // Writes the document's text to its file (UTF-8, atomically) off the GUI
    // thread; saves run one after another in call order.
    void saveCurrentFile();
    QCoro::Task<> reloadTree(QUrl rootURL);
    QCoro::Task<> reloadOpenDocument(QUrl url);

signals:
    void rootItemChanged();
    void projectRootURLChanged();
    void currentProjectChanged();
    void masterConfigChanged();
    void projectCompilersChanged();
    void gitStoreChanged();
    void gitStatusChanged();
    void vectorIndexChanged();
    void indexingProgressChanged();
    void indexingFailureChanged();
    void summaryProgressChanged();
    void codeDocumentChanged();
    void dirtyChanged();
    void selectionChanged();
    void navigationChanged();
    void initProjectSheetChanged();
    void pendingReindexChanged();
    void selectedModelIDChanged();
    // One per user edit of the document; the view debounces it into saves.
    void autosaveRequested();
    // A run of openProject ended (finished or stopped as no longer the latest).
    void projectOpenEnded(const QUrl &folderUrl);

private:
    struct CacheWrite
    {
        QUuid projectId;
        std::shared_ptr<SemanticIndex> index;
        QString embeddingModel;
    };

    bool isLatestRun(quint64 run) const { return run == m_openRun; }
    void publishRoot(const QUrl &folderUrl, const FileItem &tree);
    void promptProjectCreation(const QUrl &folderUrl, const FileItem &tree);
    void alignProjectId(Project *record, const DoverazMasterConfig &config);
    void connectGitStore(const QUrl &folderUrl);
    void applyGitStatus();
    void startFileIndexer(const QString &urlString, const QString &title, const QList<QUrl> &files);
    QCoro::Task<> runFileIndexer(ProjectFileIndexer *indexer, QString urlString, QString title, QList<QUrl> files);
    QCoro::Task<> runFileSummarizer(ProjectFileSummarizer *summarizer, QString urlString);
    QCoro::Task<> buildIndexForOpen(quint64 run, FileItem tree, QString projectUrlString);
    QCoro::Task<> configureProjectCompilers(quint64 run, QUrl folderUrl);
    void updateIndexingProgress(quint64 run, int processed, int total, const QString &fileName);
    void updateSummaryProgress(const QString &projectUrlString, int toDo, int done);

    // Builds from the tree alone (no summaries), for an upkeep path that finds
    // no index; stores and caches the result unless the project changed meanwhile.
    QCoro::Task<bool> buildIndexFromTree(QString failureLead);
    void storeIndex(std::shared_ptr<SemanticIndex> index);
    // Re-reads the map of the index a path changed and writes the cache,
    // unless the index was replaced meanwhile; whether it was stored.
    QCoro::Task<bool> storeUpdatedIndex(std::shared_ptr<SemanticIndex> index);
    void writeCache(const std::shared_ptr<SemanticIndex> &index, const QString &embeddingModel);
    void startCacheWrite(CacheWrite write);
    void collectSummaryNotice(const QVariantMap &userInfo);
    void flushSummaryNotices();

    // Changes the document as the workspace itself: never dirty, never autosaved.
    template<typename Change> void changeDocument(Change change);
    void setDirty(bool dirty);
    void handleSelectionChange();

    ModelContext *m_modelContext;
    Intervals m_intervals;

    std::optional<FileItem> m_rootItem;
    std::optional<QUrl> m_projectRootURL;
    QPointer<Project> m_currentProject;
    std::optional<DoverazMasterConfig> m_masterConfig;
    QList<ProjectCompiler> m_projectCompilers;
    QList<GitIgnoreRule> m_ignoreRules;
    GitStore *m_gitStore = nullptr;
    GitRepoStatus m_gitStatus;

    std::shared_ptr<SemanticIndex> m_vectorIndex;
    SemanticIndex::FileMap m_vectorMap;
    int m_indexingProcessed = 0;
    int m_indexingTotal = 0;
    QString m_indexingCurrentFile;
    std::optional<QString> m_indexingFailure;
    int m_summariesToDo = 0;
    int m_summariesDone = 0;

    CodeDocument m_codeDocument;
    bool m_isDirty = false;
    bool m_suppressAutosave = false;
    std::optional<QUrl> m_selection;
    QList<QUrl> m_navHistory;
    int m_navIndex = -1;
    bool m_isNavigatingHistory = false;

    bool m_showingInitProjectSheet = false;
    std::optional<QUrl> m_pendingFolderURL;
    std::optional<PendingReindex> m_pendingReindex;
    QString m_selectedModelID = defaultModelID;
    LiveQuery<FileTag> *m_allTags;

    quint64 m_openRun = 0;

    // Background record and summary runs, kept until each ends; destroying a
    // summariser cancels its run.
    std::list<std::unique_ptr<ProjectFileIndexer>> m_indexers;
    std::list<std::unique_ptr<ProjectFileSummarizer>> m_summarizers;

    bool m_cacheWriting = false;
    std::optional<CacheWrite> m_pendingCacheWrite;

    NotificationCenter::ObserverToken m_summaryObserver;
    QList<QVariantMap> m_summaryNotices;
    QTimer m_summaryWindow;
    QTimer m_autosaveTimer;
    // Only the latest load reaches the document.
    quint64 m_loadGeneration = 0;

    // Document saves, one at a time in call order.
    QThreadPool m_savePool;
};

} // namespace doveraz
