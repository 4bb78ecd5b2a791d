#pragma once

#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Chat/Engine/ProjectCompiler.h"
#include "Doveraz/Git/GitRepoStatus.h"
#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Model/FileItem.h"
#include "Doveraz/Workspace/ConfigLoadResult.h"
#include "Doveraz/Workspace/PendingReindex.h"
#include "Doveraz/Workspace/WorkspaceDocumentSession.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <chrono>
#include <exception>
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
class ProjectOpenPipeline;
class WorkspaceIndexUpkeep;
template<class T> class LiveQuery;

// The open project's state in the workspace, without widgets: the file tree,
// the root, the configuration, the semantic index with its progress, the
// build checks, the git store, the editor document, the selection history and
// the file records. The workspace view owns one and renders it from its
// signals; every pipeline path runs headless through it.
//
// It is the one object the view talks to. The work is done by its parts, each
// with its own invariants and its own state: the project-open pipeline with
// the cache writes (ProjectOpenPipeline: configuration, compilers, git, the
// index build's progress), the index upkeep (WorkspaceIndexUpkeep: the
// summaries' counts and stop) and the open document with selection, history,
// load and autosave (WorkspaceDocumentSession). The controller forwards their
// reads and re-emits their signals; it keeps the root, the current project and
// the index with its map, which the parts publish through it.
//
// Invariants:
// - One project at a time: chat context, edits and build checks only ever
//   reach the open project (see ProjectOpenPipeline).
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
        // After summaries or the index build stopped because the service
        // could not be reached, the wait before the next try.
        std::chrono::milliseconds stoppedWorkRetry = std::chrono::seconds(30);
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
    const std::optional<DoverazMasterConfig> &masterConfig() const;
    const QList<ProjectCompiler> &projectCompilers() const;
    GitStore *gitStore() const;
    const GitRepoStatus &gitStatus() const;

    std::shared_ptr<SemanticIndex> vectorIndex() const { return m_vectorIndex; }
    const SemanticIndex::FileMap &vectorMap() const { return m_vectorMap; }
    int indexingProcessed() const;
    int indexingTotal() const;
    const QString &indexingCurrentFile() const;
    // The description of the last build's failure, until the next build starts.
    const std::optional<QString> &indexingFailure() const;
    int summariesToDo() const;
    int summariesDone() const;
    // Why the open project's summaries stopped before their end (the
    // service could not be reached), until a later run stores a summary or
    // goes through, or the next open.
    const std::optional<QString> &summaryStopReason() const;
    // What the index card says beside the build, one line each, in the
    // console's own words: build commands that cannot be used, the pieces
    // the index build skipped, why the summaries stopped.
    QStringList indexNotes() const;

    const CodeDocument &codeDocument() const { return m_document->codeDocument(); }
    const std::optional<UnshownFile> &unshownFile() const { return m_document->unshownFile(); }
    bool isDirty() const { return m_document->isDirty(); }
    const std::optional<QString> &saveFailure() const { return m_document->saveFailure(); }
    // Saves refused because their file changed on disk, oldest first.
    const QList<SaveConflict> &saveConflicts() const { return m_document->saveConflicts(); }
    // The user's choice for the first conflict: the typing written over the
    // file, or dropped for the file's text.
    void keepMine();
    void takeFilesText();
    bool suppressAutosave() const { return m_document->suppressAutosave(); }
    std::optional<QUrl> selection() const { return m_document->selection(); }
    // The tree's selection; every change runs the selection handling (history,
    // a dirty document saved, the new file loaded).
    void setSelection(const std::optional<QUrl> &selection);
    const QList<QUrl> &navHistory() const { return m_document->navHistory(); }
    int navIndex() const { return m_document->navIndex(); }
    bool isNavigatingHistory() const { return m_document->isNavigatingHistory(); }
    bool canGoBack() const { return m_document->canGoBack(); }
    bool canGoForward() const { return m_document->canGoForward(); }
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
    // The user's edit of the document's text: the whole new text, or one
    // change made in place.
    void setDocumentText(const QString &text);
    void editDocumentText(const TextEdit &edit);
    // Runs after every change of the document's text: dirty and one autosave
    // request, unless the workspace itself made the change.
    void textChanged();

    // Saves a dirty document now (before log-out, a created file shown, closing).
    void saveIfDirty();
    // Before the window closes or the user logs out: every save written, a
    // dirty document saved, here and now. False when typing waits in a
    // conflict that the user settles first.
    bool saveBeforeLeaving();

    // Writes the document's text to its file (UTF-8, atomically) off the GUI
    // thread; saves run one after another in call order.
    void saveCurrentFile();
    QCoro::Task<> reloadTree(QUrl rootURL);
    QCoro::Task<> reloadOpenDocument(QUrl url);

    // ---- what the parts publish --------------------------------------------------

    // The pipeline's new root: the dirty document is saved, everything of the
    // project left is dropped (the parts' state, the document, the index),
    // and the root is announced last.
    void publishRoot(const QUrl &folderUrl, const FileItem &tree, Project *record);
    // The folder has no configuration: the initialise-project sheet asks for one.
    void promptProjectCreation(const QUrl &folderUrl, const FileItem &tree);
    // The open project's index, restored or built; its map is read at once.
    void storeIndex(std::shared_ptr<SemanticIndex> index);
    // The map of the open index, re-read after a change in place.
    void storeIndexMap(SemanticIndex::FileMap map);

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
    void indexNotesChanged();
    void codeDocumentChanged();
    void dirtyChanged();
    void saveFailureChanged();
    void saveConflictsChanged();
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
    ModelContext *m_modelContext;

    std::optional<FileItem> m_rootItem;
    std::optional<QUrl> m_projectRootURL;
    QPointer<Project> m_currentProject;

    std::shared_ptr<SemanticIndex> m_vectorIndex;
    SemanticIndex::FileMap m_vectorMap;

    bool m_showingInitProjectSheet = false;
    std::optional<QUrl> m_pendingFolderURL;
    std::optional<PendingReindex> m_pendingReindex;
    QString m_selectedModelID = defaultModelID;
    LiveQuery<FileTag> *m_allTags;

    std::unique_ptr<WorkspaceDocumentSession> m_document;
    std::unique_ptr<ProjectOpenPipeline> m_pipeline;
    std::unique_ptr<WorkspaceIndexUpkeep> m_upkeep;
};

} // namespace doveraz
