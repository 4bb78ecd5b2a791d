/*
 * Holds the open project's root, tree, record, index and file map, and ties together three parts:
 * the document session, the open pipeline and the index upkeep. Many calls go straight to one of
 * these parts, and their signals are passed on so that views can listen to this object alone. The
 * pipeline hands its results back through the publishing methods at the end, which replace the
 * shared state before announcing it. Coroutines that wait here check afterwards that the
 * controller still exists, and a reloaded tree is also checked against the open project.
 */
#include "Doveraz/Workspace/WorkspaceController.h"

#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Model/RecordLookup.h"
#include "Doveraz/Workspace/ProjectOpenPipeline.h"
#include "Doveraz/Workspace/WorkspaceIndexUpkeep.h"
#include "Doveraz/Workspace/WorkspaceSupport.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FolderEntries.h"
#include "Platform/Foundation/ReleaseOffGuiThread.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/LiveQuery.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCoro/QCoroFuture>

#include <QMimeData>
#include <QUtf8StringView>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

using workspace::isFolder;

namespace {

// Spells out a record's identity for the console: entity name Project and row 12 give
// "PersistentIdentifier(Project, 12)".
QString printedIdentifier(const PersistentModel &record)
{
    const PersistentIdentifier id = record.persistentModelID();
    return QStringLiteral("PersistentIdentifier(%1, %2)").arg(id.entityName(), QString::number(id.row()));
}

} // namespace

const QString WorkspaceController::defaultModelID = QStringLiteral("gemini-3.1-pro-preview");
const QString WorkspaceController::indexEmbeddingModel = QStringLiteral("text-embedding-3-large");

WorkspaceController::WorkspaceController(ModelContext &modelContext, QObject *parent)
    : WorkspaceController(modelContext, Intervals{}, parent)
{
}

// The upkeep is given a reference to the pipeline, so the pipeline must exist first. Members are
// initialised in the order the class declares them, not in the order of this list, so the
// declarations must keep that order too. Both parts receive *this before the body below has made
// the tag query and the connections.
WorkspaceController::WorkspaceController(ModelContext &modelContext, Intervals intervals, QObject *parent)
    : QObject(parent)
    , m_modelContext(&modelContext)
    , m_document(std::make_unique<WorkspaceDocumentSession>(intervals.autosave))
    , m_pipeline(std::make_unique<ProjectOpenPipeline>(*this))
    , m_upkeep(std::make_unique<WorkspaceIndexUpkeep>(*this, *m_pipeline, intervals.summaryBatch,
          intervals.stoppedWorkRetry))
{
    FetchDescriptor byName;
    byName.sortBy.append(SortDescriptor::forward(QStringLiteral("name")));
    m_allTags = new LiveQuery<FileTag>(modelContext, byName, this);

    WorkspaceDocumentSession *document = m_document.get();
    connect(document, &WorkspaceDocumentSession::codeDocumentChanged, this, &WorkspaceController::codeDocumentChanged);
    connect(document, &WorkspaceDocumentSession::dirtyChanged, this, &WorkspaceController::dirtyChanged);
    connect(document, &WorkspaceDocumentSession::saveFailureChanged, this, &WorkspaceController::saveFailureChanged);
    connect(document, &WorkspaceDocumentSession::saveConflictsChanged, this,
            &WorkspaceController::saveConflictsChanged);
    connect(document, &WorkspaceDocumentSession::selectionChanged, this, &WorkspaceController::selectionChanged);
    connect(document, &WorkspaceDocumentSession::navigationChanged, this, &WorkspaceController::navigationChanged);
    connect(document, &WorkspaceDocumentSession::autosaveRequested, this, &WorkspaceController::autosaveRequested);
    // The configuration saved in the editor takes effect while the project stays open.
    connect(document, &WorkspaceDocumentSession::fileSaved, m_pipeline.get(), &ProjectOpenPipeline::fileSaved);

    ProjectOpenPipeline *pipeline = m_pipeline.get();
    connect(pipeline, &ProjectOpenPipeline::masterConfigChanged, this, &WorkspaceController::masterConfigChanged);
    connect(pipeline, &ProjectOpenPipeline::projectCompilersChanged, this,
            &WorkspaceController::projectCompilersChanged);
    connect(pipeline, &ProjectOpenPipeline::gitStoreChanged, this, &WorkspaceController::gitStoreChanged);
    connect(pipeline, &ProjectOpenPipeline::gitStatusChanged, this, &WorkspaceController::gitStatusChanged);
    connect(pipeline, &ProjectOpenPipeline::indexingProgressChanged, this,
            &WorkspaceController::indexingProgressChanged);
    connect(pipeline, &ProjectOpenPipeline::indexingFailureChanged, this,
            &WorkspaceController::indexingFailureChanged);
    connect(pipeline, &ProjectOpenPipeline::indexNotesChanged, this, &WorkspaceController::indexNotesChanged);
    connect(pipeline, &ProjectOpenPipeline::openEnded, this, &WorkspaceController::projectOpenEnded);

    // The summary runs are the pipeline's; their counts and ends are the upkeep's state.
    WorkspaceIndexUpkeep *upkeep = m_upkeep.get();
    connect(pipeline, &ProjectOpenPipeline::summaryProgressReported, upkeep,
            &WorkspaceIndexUpkeep::updateSummaryProgress);
    connect(pipeline, &ProjectOpenPipeline::summariesEnded, upkeep, &WorkspaceIndexUpkeep::summariesEnded);
    connect(pipeline, &ProjectOpenPipeline::indexBuildFailed, upkeep, &WorkspaceIndexUpkeep::indexBuildFailed);
    connect(upkeep, &WorkspaceIndexUpkeep::summaryProgressChanged, this, &WorkspaceController::summaryProgressChanged);
    // The stop reason is one of the lines indexNotes() puts together, so a change of it is
    // announced as a change of the notes.
    connect(upkeep, &WorkspaceIndexUpkeep::stopReasonChanged, this, &WorkspaceController::indexNotesChanged);

    // Queued: the context may still be inside the save that announced the change.
    connect(m_modelContext, &ModelContext::storeDidChange, this, &WorkspaceController::remakeDeletedProject,
            Qt::QueuedConnection);
}

WorkspaceController::~WorkspaceController()
{
    // Summary notices stop first; then summarisers cancel and wait for their
    // runs and indexers wait for theirs; then the queued saves finish.
    m_upkeep.reset();
    // The pipeline goes after the upkeep, which was given a reference to it, and while this
    // controller's members are still alive, because the pipeline keeps a reference to the
    // controller.
    m_pipeline.reset();
    m_document.reset();
    // The project's map and tree are the largest things a window holds; the
    // index goes wherever its last owner lets go of it.
    releaseOffGuiThread(std::exchange(m_vectorMap, {}));
    // The exchange leaves the member empty, so its own destructor, which runs on this thread after
    // the body, has nothing large left to free.
    releaseOffGuiThread(std::exchange(m_rootItem, std::nullopt));
}

// ---- state -----------------------------------------------------------------------

Project *WorkspaceController::currentProject() const
{
    // Between the deletion of the record and the queued remakeDeletedProject() this can still be
    // the deleted record.
    return m_currentProject;
}

const std::optional<DoverazMasterConfig> &WorkspaceController::masterConfig() const
{
    // Refers to the pipeline's own member, whose content goes when a new root is published: take a
    // copy if the value is needed after a wait.
    return m_pipeline->masterConfig();
}

const QList<ProjectCompiler> &WorkspaceController::projectCompilers() const
{
    return m_pipeline->projectCompilers();
}

GitStore *WorkspaceController::gitStore() const
{
    return m_pipeline->gitStore();
}

const GitRepoStatus &WorkspaceController::gitStatus() const
{
    return m_pipeline->gitStatus();
}

int WorkspaceController::indexingProcessed() const
{
    return m_pipeline->indexProgress().processed;
}

int WorkspaceController::indexingTotal() const
{
    return m_pipeline->indexProgress().total;
}

const QString &WorkspaceController::indexingCurrentFile() const
{
    return m_pipeline->indexProgress().currentFile;
}

const std::optional<QString> &WorkspaceController::indexingFailure() const
{
    return m_pipeline->indexProgress().failure;
}

int WorkspaceController::summariesToDo() const
{
    return m_upkeep->summaries().toDo;
}

int WorkspaceController::summariesDone() const
{
    return m_upkeep->summaries().done;
}

const std::optional<QString> &WorkspaceController::summaryStopReason() const
{
    return m_upkeep->summaries().stopReason;
}

void WorkspaceController::setShowingInitProjectSheet(bool showing)
{
    // Setting the value it already has emits nothing, so a view that writes back what it was just
    // told causes no further round of signals.
    if (showing == m_showingInitProjectSheet)
        return;
    m_showingInitProjectSheet = showing;
    emit initProjectSheetChanged();
}

void WorkspaceController::setPendingReindex(const std::optional<PendingReindex> &pending)
{
    if (pending == m_pendingReindex)
        return;
    m_pendingReindex = pending;
    emit pendingReindexChanged();
}

void WorkspaceController::setSelectedModelID(const QString &modelID)
{
    if (modelID == m_selectedModelID)
        return;
    m_selectedModelID = modelID;
    emit selectedModelIDChanged();
}

ChatViewModelContext WorkspaceController::chatContext()
{
    // The fields are filled once, at this call, and nothing here updates them later: after a
    // change of project the chat needs a new context. The callbacks hold the controller through a
    // QPointer and do nothing to it once it is gone.
    ChatViewModelContext context;
    context.vectorIndex = m_vectorIndex;
    context.fileMap = m_vectorMap;
    context.projectCompilers = projectCompilers();
    context.gitStore = gitStore();
    context.selectedModelID = m_selectedModelID;
    context.modelContext = m_modelContext;
    context.project = m_currentProject;
    context.projectRootURL = m_projectRootURL;
    context.documentFileURL = codeDocument().fileURL;
    QPointer<WorkspaceController> self(this);
    context.onExternalFilesUpdated = [self, project = m_currentProject, root = m_projectRootURL](
                                         const QList<QUrl> &urls) {
        if (!self)
            return;
        // Compares roots and not records: when remakeDeletedProject() has replaced the record of
        // the same folder, the root is unchanged and the files still count as the open project's.
        if (self->m_projectRootURL == root) {
            self->handleExternalFilesUpdated(urls);
            return;
        }
        // A ticket of a project left meanwhile: its files are its own
        // project's records; nothing of the open project changes.
        if (project) {
            for (const QUrl &url : urls) {
                if (!self->fetchProjectFile(url))
                    self->ensureProjectFile(url, project);
            }
        }
    };
    // A restore or an edit by the chat is the workspace's own change: never
    // dirty, never autosaved over the file it put back.
    context.updateDocument = [self](const QUrl &file, const QString &text, const QUuid &versionID) {
        // The document moved on to another file meanwhile: that file's text is not its.
        if (!self || self->codeDocument().fileURL != file)
            return;
        // Typing not yet saved stays: the file holds the chat's text now, so
        // the document's next save finds it changed and the user chooses.
        if (self->isDirty())
            return;
        self->m_document->changeDocument([&](CodeDocument &document) {
            document.text = text;
            document.versionID = versionID;
        });
    };
    context.saveOpenDocument = [self](const QList<QUrl> &files) {
        // Without a controller the caller gets an empty future, which is already cancelled and
        // finished, so waiting for it does not block.
        return self ? self->m_document->saveBeforeReading(files) : QFuture<void>();
    };
    return context;
}

void WorkspaceController::setSelection(const std::optional<QUrl> &selection)
{
    m_document->setSelection(selection);
}

void WorkspaceController::pushHistory(const QUrl &url)
{
    m_document->pushHistory(url);
}

void WorkspaceController::goBack()
{
    m_document->goBack();
}

void WorkspaceController::goForward()
{
    m_document->goForward();
}

void WorkspaceController::selectFromChat(const QUrl &url)
{
    m_document->selectFromChat(url);
}

QStringList WorkspaceController::indexNotes() const
{
    // A copy of the compiler problems, to which the index's own lines are added. Two problems, 3
    // skipped pieces and a stop reason give four lines; with nothing skipped and no stop reason
    // the two problems stand alone.
    QStringList notes = m_pipeline->compilerProblems();
    const qint64 skipped = m_pipeline->indexProgress().skippedPieces;
    if (skipped > 0)
        notes.append(QStringLiteral("\u26a0\ufe0f Index built \u2014 %1 piece(s) skipped").arg(skipped));
    if (const std::optional<QString> &stopReason = summaryStopReason())
        notes.append(QStringLiteral("\u26a0\ufe0f Summaries stopped: ") + *stopReason);
    return notes;
}

// ---- opening a folder ------------------------------------------------------------

bool WorkspaceController::handleDrop(const QMimeData *mimeData)
{
    if (!mimeData)
        return false;
    std::optional<QUrl> url;
    if (mimeData->hasUrls()) {
        // Only the first URL counts. When the drop carries URLs, its text is not looked at, even
        // if that first URL is not a local file.
        const QList<QUrl> urls = mimeData->urls();
        if (!urls.isEmpty() && urls.first().isLocalFile())
            url = urls.first();
    } else if (mimeData->hasText()) {
        // The raw bytes are checked before decoding, because fromUtf8() would turn invalid
        // sequences into replacement characters and so name a different path.
        const QByteArray bytes = mimeData->data(QStringLiteral("text/plain"));
        if (QUtf8StringView(bytes).isValidUtf8()) {
            const QUrl parsed(QString::fromUtf8(bytes).trimmed(), QUrl::StrictMode);
            if (parsed.isValid() && parsed.isLocalFile())
                url = parsed;
        }
    }
    if (!url)
        return false;
    // The folder is opened from the event loop, after the drop has been answered. Returning true
    // therefore means only that a URL was taken; openFolder() still ignores it when it is not a
    // folder.
    QPointer<WorkspaceController> self(this);
    QMetaObject::invokeMethod(this, [self, url = *url] {
        if (self)
            self->openFolder(url);
    }, Qt::QueuedConnection);
    return true;
}

void WorkspaceController::openFolder(const QUrl &url)
{
    if (!isFolder(url))
        return;
    // Rebuilt from the local path, as folderPicked() does, so a dropped and a picked folder reach
    // the record lookup in the same form.
    const QUrl folder = fileUrl(url.toLocalFile());
    // Becomes the current project when the pipeline publishes its root.
    m_pipeline->startOpen(folder, fetchOrCreateProject(folder));
}

void WorkspaceController::folderPicked(const FolderPickResult &result)
{
    // The result holds either an exception or a list, so the error case must return before
    // std::get, which would throw on the other alternative.
    if (const auto *error = std::get_if<std::exception_ptr>(&result)) {
        Console::line(QStringLiteral("Folder pick failed: ") + describe(*error));
        return;
    }
    const QList<QUrl> &urls = std::get<QList<QUrl>>(result);
    // An empty list or a first URL that is not local ends the pick silently; further URLs are
    // ignored.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const QUrl folder = fileUrl(urls.first().toLocalFile());
    Project *record = fetchOrCreateProject(folder);
    Console::line(printedIdentifier(*record));
    Console::line(uuidText(record->projectId()));
    Console::line(record->urlString());
    Console::line(record->hasChanges() ? QStringLiteral("true") : QStringLiteral("false"));
    Console::line(QString::number(record->tickets().size()));
    // Access to a chosen folder needs no grant here: the pipeline starts at
    // once, and makes the record current when it publishes the root.
    m_pipeline->startOpen(folder, record);
}

void WorkspaceController::handleExternalFilesUpdated(const QList<QUrl> &urls)
{
    // Records come first and synchronously. The tree, document and index tasks below are only
    // started, so they may overlap and finish in any order, and none may rely on another's result.
    if (Project *project = m_currentProject) {
        for (const QUrl &url : urls) {
            // Only files without a record get one here; a record already stored keeps its parent
            // and name.
            if (!fetchProjectFile(url))
                ensureProjectFile(url, project);
        }
    }
    if (m_rootItem)
        startDetached(reloadTree(m_rootItem->url()), this, {});
    const std::optional<QUrl> selected = selection();
    // The open document is read again only when the selected URL itself is in the list; a change
    // to other files leaves the editor alone.
    if (selected && urls.contains(*selected))
        startDetached(reloadOpenDocument(*selected), this, {});
    startDetached(addNewFilesToIndex(urls), this, {});
}

ProjectFile *WorkspaceController::fetchProjectFile(const QUrl &url)
{
    // Null means either that there is no record or that the lookup failed. Callers follow a null
    // with ensureProjectFile(), which looks again and tells the two apart.
    try {
        return recordByUrlString<ProjectFile>(*m_modelContext, urlString(url));
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData fetch ProjectFile error: ") + describe(error));
        return nullptr;
    }
}

void WorkspaceController::ensureProjectFile(const QUrl &url, Project *project)
{
    ProjectFile *record = nullptr;
    try {
        // Looked up here and not through fetchProjectFile(), whose null also covers a failed
        // lookup: taking a failure for "no record" would insert a second record for the same URL.
        record = recordByUrlString<ProjectFile>(*m_modelContext, urlString(url));
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData ensureProjectFile error: ") + describe(error));
        return;
    }
    const QString name = url.fileName();
    if (record) {
        if (record->fileName() != name)
            record->setFileName(name);
    } else {
        record = new ProjectFile(QUuid::createUuid(), name, urlString(url), std::nullopt);
        m_modelContext->insert(record);
    }
    // Applies to a found record as well, so a file known under another project moves to this one.
    record->setParent(project);
    const QList<ProjectFile *> files = project->files();
    // The list is read after the parent is set, in case that has already listed the record. Two
    // objects can stand for one stored record, so identity is compared besides the pointer;
    // otherwise the file could be listed twice.
    const bool listed = std::any_of(files.cbegin(), files.cend(),
        [record](const ProjectFile *file) { return file == record || file->isSameRecord(*record); });
    if (!listed)
        project->setFiles(files + QList<ProjectFile *>{record});
    try {
        m_modelContext->save();
    } catch (const std::exception &) {
        // Left pending in the context; the next save takes it along.
    }
}

// ---- the project-open pipeline -----------------------------------------------------

Project *WorkspaceController::fetchOrCreateProject(const QUrl &folderUrl)
{
    return m_pipeline->fetchOrCreateProject(folderUrl);
}

QCoro::Task<> WorkspaceController::openProject(QUrl folderUrl, QPointer<Project> record)
{
    // Not a coroutine itself: it returns the pipeline's own task, and the arguments move straight
    // into it. The other forwarding methods that return a task work the same way.
    return m_pipeline->openProject(std::move(folderUrl), std::move(record));
}

ConfigLoadResult WorkspaceController::loadConfig(const QUrl &folderUrl)
{
    return ProjectOpenPipeline::loadConfig(folderUrl);
}

void WorkspaceController::initProjectSucceeded(const QUrl &folderUrl)
{
    m_pipeline->initProjectSucceeded(folderUrl);
}

void WorkspaceController::remakeDeletedProject()
{
    // Runs after every announced store change, so the usual case is a current record that still
    // exists, which returns at once.
    Project *deleted = m_currentProject;
    if (!deleted || !deleted->isDeleted())
        return;
    // With no root there is no folder to make a record for, so the project is only cleared.
    if (!m_projectRootURL) {
        m_currentProject = nullptr;
        emit currentProjectChanged();
        return;
    }
    // The same id keeps the folder's configuration and index cache its own.
    const QUuid projectId = deleted->projectId();
    Project *record = fetchOrCreateProject(*m_projectRootURL);
    // Only a record not yet stored takes over the old id. If the lookup found a stored record for
    // the folder, that one keeps the id it was saved with.
    if (record->projectId() != projectId && !record->persistentModelID().isValid())
        record->setProjectId(projectId);
    try {
        m_modelContext->save();
    } catch (const std::exception &error) {
        // Left pending in the context; the next save takes it along.
        Console::line(QStringLiteral("SwiftData save Project error: ") + describe(error));
    }
    // If the save above announces a store change, the queued call of this method arrives later,
    // finds this record not deleted and stops, so the method does not keep triggering itself.
    m_currentProject = record;
    emit currentProjectChanged();
}

// ---- created files -----------------------------------------------------------------

std::optional<QUrl> WorkspaceController::createFileStartFolder() const
{
    const std::optional<QUrl> selected = selection();
    // With nothing selected the tree's root is offered, and without a tree there is no folder to
    // offer.
    if (!selected)
        return m_rootItem ? std::optional<QUrl>(m_rootItem->url()) : std::nullopt;
    // A link is a leaf of the tree, also one to a folder: its folder is the
    // one that holds it, never where it leads (for "..", out of the project).
    if (selected->isLocalFile() && isRealFolder(selected->toLocalFile()))
        return selected;
    return selected->adjusted(QUrl::RemoveFilename);
}

// The list is taken by value because the coroutine goes on after the caller has moved on; a
// reference could dangle after the first wait.
QCoro::Task<> WorkspaceController::filesCreated(QList<QUrl> urls)
{
    QPointer<WorkspaceController> self(this);
    if (Project *project = m_currentProject) {
        for (const QUrl &url : std::as_const(urls))
            ensureProjectFile(url, project);
    }
    // What was typed goes to its own file before a created one takes the editor:
    // written, not only started.
    if (const std::optional<QUrl> open = codeDocument().fileURL) {
        const QList<QUrl> typed{*open};
        co_await m_document->saveBeforeReading(typed);
        if (!self)
            co_return;
    }
    // The tree is read again before each selection, so that the new file is already in it when
    // selected. For a.txt and b.txt that makes two reloads, with b.txt selected last.
    for (const QUrl &url : std::as_const(urls)) {
        if (!m_rootItem)
            continue;
        // Copied out of the tree, because the reload replaces m_rootItem while this coroutine
        // waits.
        const QUrl root = m_rootItem->url();
        co_await reloadTree(root);
        if (!self)
            co_return;
        setSelection(url);
    }
    // Runs also when there is no tree and the loop has selected nothing.
    co_await addCreatedFilesToIndex(urls);
}

// ---- semantic index upkeep -----------------------------------------------------------

QCoro::Task<> WorkspaceController::addNewFilesToIndex(QList<QUrl> files)
{
    return m_upkeep->addNewFilesToIndex(std::move(files));
}

QCoro::Task<> WorkspaceController::addCreatedFilesToIndex(QList<QUrl> files)
{
    return m_upkeep->addCreatedFilesToIndex(std::move(files));
}

QCoro::Task<> WorkspaceController::reindexPendingFile(PendingReindex pending)
{
    return m_upkeep->reindexPendingFile(std::move(pending));
}

void WorkspaceController::handleSummaryNotifications(const QList<QVariantMap> &notices)
{
    m_upkeep->handleSummaryNotifications(notices);
}

QCoro::Task<> WorkspaceController::reindexWithSummary(QUrl file, QString summary)
{
    return m_upkeep->reindexWithSummary(std::move(file), std::move(summary));
}

// ---- document I/O --------------------------------------------------------------------

void WorkspaceController::loadFile(const QUrl &url)
{
    m_document->loadFile(url);
}

void WorkspaceController::setDocumentText(const QString &text)
{
    m_document->setDocumentText(text);
}

void WorkspaceController::editDocumentText(const TextEdit &edit)
{
    m_document->editDocumentText(edit);
}

void WorkspaceController::textChanged()
{
    m_document->textChanged();
}

void WorkspaceController::saveIfDirty()
{
    m_document->saveIfDirty();
}

bool WorkspaceController::saveBeforeLeaving()
{
    return m_document->saveBeforeLeaving();
}

void WorkspaceController::keepMine()
{
    m_document->keepMine();
}

void WorkspaceController::takeFilesText()
{
    m_document->takeFilesText();
}

void WorkspaceController::saveCurrentFile()
{
    m_document->saveCurrentFile();
}

QCoro::Task<> WorkspaceController::reloadTree(QUrl rootURL)
{
    QPointer<WorkspaceController> self(this);
    // Noted before the wait, since the root alone cannot reveal a reopened folder: if folder A is
    // opened as run 4 and again as run 5, the root is A both times and only the number shows that
    // the tree is from the earlier run.
    const quint64 run = m_pipeline->currentRun();
    // The worker gets its own copy of the URL and touches nothing of the controller, which may be
    // destroyed while the folder is being read.
    QFuture<FileItem> treeFuture = QtConcurrent::run([rootURL] { return FileItem(rootURL); });
    FileItem tree = co_await takeResult(std::move(treeFuture));
    // A tree of a project left meanwhile is not this one's.
    if (!self || !m_pipeline->isLatestRun(run) || m_projectRootURL != rootURL) {
        // A tree that is no longer wanted can be as large as the one in use, so it too is freed
        // away from the GUI thread.
        releaseOffGuiThread(std::move(tree));
        co_return;
    }
    // The new tree is in place before the old one is handed over, so listeners of the signal below
    // read the new one.
    releaseOffGuiThread(std::exchange(m_rootItem, std::move(tree)));
    emit rootItemChanged();
}

QCoro::Task<> WorkspaceController::reloadOpenDocument(QUrl url)
{
    return m_document->reloadOpenDocument(std::move(url));
}

// ---- what the parts publish ---------------------------------------------------------

void WorkspaceController::publishRoot(const QUrl &folderUrl, const FileItem &tree, Project *record)
{
    // The open document belongs to the project being left: its unsaved text
    // goes to its own file before the document is emptied.
    m_document->saveIfDirty();

    // The new root, its project and nothing of the project left: whoever
    // hears of the new root below finds no index, git store or document of
    // the old one.
    m_projectRootURL = folderUrl;
    releaseOffGuiThread(std::exchange(m_rootItem, tree));
    // Must be compared before the assignment below, after which the two would be equal every time.
    const bool projectChanged = m_currentProject != record;
    m_currentProject = record;

    m_pipeline->dropProjectState();
    m_document->reset();
    // A pending reindex names a file of the project being left, so it must not be confirmed
    // against the new one.
    setPendingReindex(std::nullopt);
    // Gives up only this owner's share: a queued cache write of the old project holds the index
    // too and can still finish.
    m_vectorIndex.reset();
    releaseOffGuiThread(std::exchange(m_vectorMap, {}));
    // Sent while the index is null and the map empty, so receivers must cope with having no index.
    emit vectorIndexChanged();
    // Notices still waiting name files of the project being left.
    m_upkeep->dropProjectState();

    // Opening the same project again keeps its record, so only the root, tree and index are
    // announced then, not a change of project.
    if (projectChanged)
        emit currentProjectChanged();
    // Sent for the same folder as well, and only after the old state is gone, because listeners
    // may read everything else of the project from here.
    emit projectRootURLChanged();
    emit rootItemChanged();
}

void WorkspaceController::promptProjectCreation(const QUrl &folderUrl, const FileItem &tree)
{
    // The root URL and the current project stay as they are: the tree already shows the new
    // folder, but it becomes the open project only when the pipeline runs again and publishes it.
    m_pendingFolderURL = folderUrl;
    // Set directly and not through the setter, which would stay silent if the sheet were already
    // showing, although the pending folder may have changed.
    m_showingInitProjectSheet = true;
    emit initProjectSheetChanged();
    releaseOffGuiThread(std::exchange(m_rootItem, tree));
    emit rootItemChanged();
}

void WorkspaceController::storeIndex(std::shared_ptr<SemanticIndex> index)
{
    m_vectorIndex = std::move(index);
    // The index must not be null, since its map is read here at once. It is read through the
    // member because the parameter has been moved from. Index and map are both replaced before the
    // signal, so listeners see a matching pair.
    releaseOffGuiThread(std::exchange(m_vectorMap, m_vectorIndex->fileMap()));
    emit vectorIndexChanged();
}

void WorkspaceController::storeIndexMap(SemanticIndex::FileMap map)
{
    // Replaces the map alone and keeps the index object; the same signal serves both, so a
    // listener cannot conclude from it that the index itself is a new one.
    releaseOffGuiThread(std::exchange(m_vectorMap, std::move(map)));
    emit vectorIndexChanged();
}

} // namespace doveraz
