#include "Doveraz/Workspace/WorkspaceController.h"

#include "Doveraz/Chat/Engine/ShellCompiler.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Index/ProjectConfigFile.h"
#include "Doveraz/Index/ProjectFileIndexer.h"
#include "Doveraz/Index/ProjectFileSummarizer.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Workspace/IndexableFiles.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/LatestValueRelay.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"
#include "Platform/Persistence/LiveQuery.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeData>
#include <QSet>
#include <QThreadPool>
#include <QUtf8StringView>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

namespace {

// Dropping the last hold on a project's map frees one node per vector: at
// 100,000 that held up the GUI thread for 8-14 ms after every update of the
// index (the index's own map had moved on to a changed copy). A worker frees it.
void releaseOnWorker(SemanticIndex::FileMap map)
{
    if (!map.isEmpty())
        QThreadPool::globalInstance()->start([map = std::move(map)]() mutable { map = {}; });
}

constexpr int defaultNeighborCount = 50;

bool isFolder(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

// A folder's path as the console names it: no trailing "/".
QString folderPath(const QUrl &folderUrl)
{
    return QDir::cleanPath(folderUrl.toLocalFile());
}

int neighborCountOf(const std::optional<DoverazMasterConfig> &config)
{
    if (config && config->neighborCount)
        return int(*config->neighborCount);
    return defaultNeighborCount;
}

// What the open run prepares off the GUI thread before the index: the rules
// of the root and the configured sub-projects, and the files they let through.
struct ProjectSelection
{
    QList<GitIgnoreRule> rules;
    QList<QUrl> files;
};

// A build check that passed validation, or the line that says why not.
struct ValidatedEntry
{
    std::optional<ProjectCompiler> compiler;
};

// The one record whose urlString is text.
FetchDescriptor oneByUrlString(const QString &text)
{
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == text;
    descriptor.fetchLimit = 1;
    return descriptor;
}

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

WorkspaceController::WorkspaceController(ModelContext &modelContext, Intervals intervals, QObject *parent)
    : QObject(parent)
    , m_modelContext(&modelContext)
    , m_intervals(intervals)
{
    FetchDescriptor byName;
    byName.sortBy.append(SortDescriptor::forward(QStringLiteral("name")));
    m_allTags = new LiveQuery<FileTag>(modelContext, byName, this);

    m_summaryWindow.setSingleShot(true);
    m_summaryWindow.setInterval(m_intervals.summaryBatch);
    connect(&m_summaryWindow, &QTimer::timeout, this, &WorkspaceController::flushSummaryNotices);
    // Posted from the summariser's thread; queued to this one.
    m_summaryObserver = NotificationCenter::defaultCenter().addObserver(ProjectFileSummarizer::didGenerateFileSummary,
        this, [this](const QVariantMap &userInfo) { collectSummaryNotice(userInfo); });

    m_savePool.setMaxThreadCount(1);

    m_autosaveTimer.setSingleShot(true);
    m_autosaveTimer.setInterval(m_intervals.autosave);
    connect(&m_autosaveTimer, &QTimer::timeout, this, &WorkspaceController::saveCurrentFile);
    connect(this, &WorkspaceController::autosaveRequested, &m_autosaveTimer, qOverload<>(&QTimer::start));

    // Queued: the context may still be inside the save that announced the change.
    connect(m_modelContext, &ModelContext::storeDidChange, this, &WorkspaceController::remakeDeletedProject,
            Qt::QueuedConnection);
}

WorkspaceController::~WorkspaceController()
{
    NotificationCenter::defaultCenter().removeObserver(m_summaryObserver);
    // Summarisers cancel and wait for their runs; indexers wait for theirs.
    m_summarizers.clear();
    m_indexers.clear();
    m_savePool.waitForDone();
}

// ---- state -----------------------------------------------------------------------

Project *WorkspaceController::currentProject() const
{
    return m_currentProject;
}

void WorkspaceController::setShowingInitProjectSheet(bool showing)
{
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
    ChatViewModelContext context;
    context.vectorIndex = m_vectorIndex;
    context.fileMap = m_vectorMap;
    context.projectCompilers = m_projectCompilers;
    context.gitStore = m_gitStore;
    context.selectedModelID = m_selectedModelID;
    context.modelContext = m_modelContext;
    context.project = m_currentProject;
    context.projectRootURL = m_projectRootURL;
    context.documentFileURL = m_codeDocument.fileURL;
    QPointer<WorkspaceController> self(this);
    context.onExternalFilesUpdated = [self](const QList<QUrl> &urls) {
        if (self)
            self->handleExternalFilesUpdated(urls);
    };
    // A restore or an edit by the chat is the workspace's own change: never
    // dirty, never autosaved over the file it put back.
    context.updateDocument = [self](const QString &text, const QUuid &versionID) {
        if (!self)
            return;
        self->changeDocument([&](CodeDocument &document) {
            document.text = text;
            document.versionID = versionID;
        });
    };
    return context;
}

template<typename Change> void WorkspaceController::changeDocument(Change change)
{
    // An autosave still pending was for the text being replaced; whoever
    // replaces it has saved that text where it belongs.
    m_autosaveTimer.stop();
    m_suppressAutosave = true;
    change(m_codeDocument);
    emit codeDocumentChanged();
    // The text-change handler sees the raised flag: not dirty, no autosave.
    textChanged();
    m_suppressAutosave = false;
}

void WorkspaceController::setSelection(const std::optional<QUrl> &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit selectionChanged();
    handleSelectionChange();
}

void WorkspaceController::handleSelectionChange()
{
    if (!m_selection)
        return;
    if (m_isNavigatingHistory)
        m_isNavigatingHistory = false;
    else
        pushHistory(*m_selection);
    emit navigationChanged();
    if (m_isDirty)
        saveCurrentFile();
    loadFile(*m_selection);
}

void WorkspaceController::pushHistory(const QUrl &url)
{
    if (m_navIndex >= 0 && m_navIndex < m_navHistory.size() && m_navHistory.at(m_navIndex) == url)
        return;
    if (m_navIndex < m_navHistory.size() - 1)
        m_navHistory.resize(m_navIndex + 1);
    m_navHistory.append(url);
    m_navIndex = int(m_navHistory.size()) - 1;
    emit navigationChanged();
}

void WorkspaceController::goBack()
{
    if (m_navIndex <= 0)
        return;
    m_isNavigatingHistory = true;
    --m_navIndex;
    setSelection(m_navHistory.at(m_navIndex));
}

void WorkspaceController::goForward()
{
    if (m_navIndex >= m_navHistory.size() - 1)
        return;
    m_isNavigatingHistory = true;
    ++m_navIndex;
    setSelection(m_navHistory.at(m_navIndex));
}

void WorkspaceController::selectFromChat(const QUrl &url)
{
    if (m_isDirty)
        saveCurrentFile();
    if (m_selection == url) {
        loadFile(url);
        return;
    }
    setSelection(url);
}

void WorkspaceController::saveIfDirty()
{
    if (m_isDirty)
        saveCurrentFile();
}

void WorkspaceController::setDirty(bool dirty)
{
    if (dirty == m_isDirty)
        return;
    m_isDirty = dirty;
    emit dirtyChanged();
}

// ---- opening a folder ------------------------------------------------------------

bool WorkspaceController::handleDrop(const QMimeData *mimeData)
{
    if (!mimeData)
        return false;
    std::optional<QUrl> url;
    if (mimeData->hasUrls()) {
        const QList<QUrl> urls = mimeData->urls();
        if (!urls.isEmpty() && urls.first().isLocalFile())
            url = urls.first();
    } else if (mimeData->hasText()) {
        const QByteArray bytes = mimeData->data(QStringLiteral("text/plain"));
        if (QUtf8StringView(bytes).isValidUtf8()) {
            const QUrl parsed(QString::fromUtf8(bytes).trimmed(), QUrl::StrictMode);
            if (parsed.isValid() && parsed.isLocalFile())
                url = parsed;
        }
    }
    if (!url)
        return false;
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
    const QUrl folder = fileUrl(url.toLocalFile());
    Project *record = fetchOrCreateProject(folder);
    m_currentProject = record;
    emit currentProjectChanged();
    startDetached(openProject(folder, record), this, [](std::exception_ptr error) {
        Console::line(QStringLiteral("⚠️ Project open failed: ") + describe(error));
    });
}

void WorkspaceController::folderPicked(const FolderPickResult &result)
{
    if (const auto *error = std::get_if<std::exception_ptr>(&result)) {
        Console::line(QStringLiteral("Folder pick failed: ") + describe(*error));
        return;
    }
    const QList<QUrl> &urls = std::get<QList<QUrl>>(result);
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const QUrl folder = fileUrl(urls.first().toLocalFile());
    Project *record = fetchOrCreateProject(folder);
    m_currentProject = record;
    emit currentProjectChanged();
    Console::line(printedIdentifier(*record));
    Console::line(uuidText(record->projectId()));
    Console::line(record->urlString());
    Console::line(record->hasChanges() ? QStringLiteral("true") : QStringLiteral("false"));
    Console::line(QString::number(record->tickets().size()));
    // Access to a chosen folder needs no grant here: the pipeline starts at once.
    startDetached(openProject(folder, record), this, [](std::exception_ptr error) {
        Console::line(QStringLiteral("⚠️ Project open failed: ") + describe(error));
    });
}

void WorkspaceController::handleExternalFilesUpdated(const QList<QUrl> &urls)
{
    if (Project *project = m_currentProject) {
        for (const QUrl &url : urls) {
            if (!fetchProjectFile(url))
                ensureProjectFile(url, project);
        }
    }
    if (m_rootItem)
        startDetached(reloadTree(m_rootItem->url), this, {});
    if (m_selection && urls.contains(*m_selection))
        startDetached(reloadOpenDocument(*m_selection), this, {});
    startDetached(addNewFilesToIndex(urls), this, {});
}

ProjectFile *WorkspaceController::fetchProjectFile(const QUrl &url)
{
    const FetchDescriptor descriptor = oneByUrlString(urlString(url));
    try {
        const QList<ProjectFile *> found = m_modelContext->fetch<ProjectFile>(descriptor);
        return found.isEmpty() ? nullptr : found.first();
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData fetch ProjectFile error: ") + describe(error));
        return nullptr;
    }
}

void WorkspaceController::ensureProjectFile(const QUrl &url, Project *project)
{
    const FetchDescriptor descriptor = oneByUrlString(urlString(url));
    QList<ProjectFile *> found;
    try {
        found = m_modelContext->fetch<ProjectFile>(descriptor);
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData ensureProjectFile error: ") + describe(error));
        return;
    }
    const QString name = url.fileName();
    ProjectFile *record = found.isEmpty() ? nullptr : found.first();
    if (record) {
        if (record->fileName() != name)
            record->setFileName(name);
    } else {
        record = new ProjectFile(QUuid::createUuid(), name, urlString(url), std::nullopt);
        m_modelContext->insert(record);
    }
    record->setParent(project);
    const QList<ProjectFile *> files = project->files();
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
    const QString text = urlString(folderUrl);
    const FetchDescriptor descriptor = oneByUrlString(text);
    try {
        const QList<Project *> found = m_modelContext->fetch<Project>(descriptor);
        if (!found.isEmpty())
            return found.first();
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData Project fetch error: ") + describe(error));
    }
    auto *project = new Project(QUuid::createUuid(), lastPathComponent(folderUrl.toLocalFile()), text);
    m_modelContext->insert(project);
    return project;
}

ConfigLoadResult WorkspaceController::loadConfig(const QUrl &folderUrl)
{
    const std::optional<QUrl> file = findConfigFile(folderUrl);
    if (!file) {
        Console::line(QStringLiteral("ℹ️ No vederuv-avozir.json found under ") + folderPath(folderUrl));
        return ConfigLoadResult::missing();
    }
    const QString path = file->toLocalFile();
    try {
        const QByteArray bytes = readFileContents(path);
        if (QUtf8StringView(bytes).isValidUtf8())
            Console::line(QStringLiteral("🔧 vederuv-avozir.json contents:\n") + QString::fromUtf8(bytes));
        DoverazMasterConfig config = decodeJsonText<DoverazMasterConfig>(bytes);
        Console::line(QStringLiteral("✅ Loaded DoverazMasterConfig from ") + path);
        return ConfigLoadResult::success(std::move(config));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        Console::line(QStringLiteral("⚠️ Failed to load or decode ") + path + QStringLiteral(": ") + describe(error));
        return ConfigLoadResult::failure(error);
    }
}

QCoro::Task<> WorkspaceController::openProject(QUrl folderUrl, QPointer<Project> record)
{
    QPointer<WorkspaceController> self(this);
    const quint64 run = ++m_openRun;
    struct EndNotice
    {
        QPointer<WorkspaceController> self;
        QUrl folder;
        ~EndNotice()
        {
            if (self)
                emit self->projectOpenEnded(folder);
        }
    } endNotice{self, folderUrl};

    // 1-2: the tree, then the root.
    QFuture<FileItem> treeFuture = QtConcurrent::run([folderUrl] { return FileItem(folderUrl); });
    const FileItem tree = co_await treeFuture;
    if (!self || !isLatestRun(run))
        co_return;
    publishRoot(folderUrl, tree);

    // 3-4: the configuration.
    QFuture<ConfigLoadResult> configFuture = QtConcurrent::run([folderUrl] { return loadConfig(folderUrl); });
    const ConfigLoadResult loaded = co_await configFuture;
    if (!self || !isLatestRun(run))
        co_return;
    if (loaded.kind == ConfigLoadResult::Kind::missing) {
        promptProjectCreation(folderUrl, tree);
        co_return;
    }
    if (loaded.kind == ConfigLoadResult::Kind::success && record)
        alignProjectId(record, *loaded.config);

    // 5: the configuration of this project (the rest was reset with the root).
    m_masterConfig = loaded.config;
    emit masterConfigChanged();

    // 6: git.
    connectGitStore(folderUrl);

    // 7: the files the index selects are recorded and summarised, nothing else.
    QStringList subFolders;
    if (m_masterConfig) {
        for (const DoverazConfigEntry &entry : std::as_const(m_masterConfig->projects))
            subFolders.append(entry.root);
    }
    QFuture<ProjectSelection> selectionFuture = QtConcurrent::run([folderUrl, subFolders, tree] {
        ProjectSelection selection;
        selection.rules = GitIgnoreRule::loadRules(folderUrl, subFolders);
        selection.files = indexableFiles(tree, selection.rules);
        return selection;
    });
    const ProjectSelection selection = co_await selectionFuture;
    if (!self || !isLatestRun(run))
        co_return;
    m_ignoreRules = selection.rules;
    const QString projectUrlString = record ? record->urlString() : urlString(folderUrl);
    const QString title = record ? record->title() : lastPathComponent(folderUrl.toLocalFile());
    // The indexer's own context looks the project up: it is stored first,
    // after any other writer the store is busy with.
    try {
        co_await m_modelContext->saveWhenStoreIsFree();
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("Project save error: ") + describe(error));
    }
    if (!self || !isLatestRun(run))
        co_return;
    startFileIndexer(projectUrlString, title, selection.files);

    // 8: the neighbour count.
    SemanticVectorStore::setNeighborCount(neighborCountOf(m_masterConfig));

    // 9-10: the index, restored or built.
    bool restored = false;
    if (m_masterConfig && m_masterConfig->id) {
        const QUuid id = *m_masterConfig->id;
        QFuture<std::shared_ptr<SemanticIndex>> cacheFuture =
            QtConcurrent::run([id] { return SemanticVectorStore::loadCache(id); });
        std::shared_ptr<SemanticIndex> cached = co_await cacheFuture;
        if (!self || !isLatestRun(run))
            co_return;
        if (cached) {
            storeIndex(std::move(cached));
            Console::line(QStringLiteral("⚡️ Semantic Index restored from disk cache."));
            restored = true;
        }
    }
    if (!restored) {
        co_await buildIndexForOpen(run, tree, projectUrlString);
        if (!self || !isLatestRun(run))
            co_return;
    }

    // 11: the build checks, after a restore, a build or a failed build alike.
    co_await configureProjectCompilers(run, folderUrl);
}

void WorkspaceController::initProjectSucceeded(const QUrl &folderUrl)
{
    setShowingInitProjectSheet(false);
    Project *record = fetchOrCreateProject(folderUrl);
    startDetached(openProject(folderUrl, record), this, [](std::exception_ptr error) {
        Console::line(QStringLiteral("⚠️ Project open failed: ") + describe(error));
    });
}

void WorkspaceController::remakeDeletedProject()
{
    Project *deleted = m_currentProject;
    if (!deleted || !deleted->isDeleted())
        return;
    if (!m_projectRootURL) {
        m_currentProject = nullptr;
        emit currentProjectChanged();
        return;
    }
    // The same id keeps the folder's configuration and index cache its own.
    const QUuid projectId = deleted->projectId();
    Project *record = fetchOrCreateProject(*m_projectRootURL);
    if (record->projectId() != projectId && !record->persistentModelID().isValid())
        record->setProjectId(projectId);
    try {
        m_modelContext->save();
    } catch (const std::exception &error) {
        // Left pending in the context; the next save takes it along.
        Console::line(QStringLiteral("SwiftData save Project error: ") + describe(error));
    }
    m_currentProject = record;
    emit currentProjectChanged();
}

std::optional<QUrl> WorkspaceController::createFileStartFolder() const
{
    if (!m_selection)
        return m_rootItem ? std::optional<QUrl>(m_rootItem->url) : std::nullopt;
    if (isFolder(*m_selection))
        return m_selection;
    return m_selection->adjusted(QUrl::RemoveFilename);
}

QCoro::Task<> WorkspaceController::filesCreated(QList<QUrl> urls)
{
    QPointer<WorkspaceController> self(this);
    if (Project *project = m_currentProject) {
        for (const QUrl &url : std::as_const(urls))
            ensureProjectFile(url, project);
    }
    // What was typed goes to its own file before a created one takes the editor.
    saveIfDirty();
    for (const QUrl &url : std::as_const(urls)) {
        if (!m_rootItem)
            continue;
        const QUrl root = m_rootItem->url;
        co_await reloadTree(root);
        if (!self)
            co_return;
        setSelection(url);
    }
    co_await addCreatedFilesToIndex(urls);
}

void WorkspaceController::publishRoot(const QUrl &folderUrl, const FileItem &tree)
{
    // The open document belongs to the project being left: its unsaved text
    // goes to its own file before the document is emptied.
    if (m_isDirty)
        saveCurrentFile();

    m_projectRootURL = folderUrl;
    emit projectRootURLChanged();
    m_rootItem = tree;
    emit rootItemChanged();

    m_masterConfig.reset();
    emit masterConfigChanged();
    m_projectCompilers.clear();
    emit projectCompilersChanged();
    m_ignoreRules.clear();

    setSelection(std::nullopt);
    // Emptied and bound to no file, so nothing can write the empty text over
    // the file of the project left behind.
    changeDocument([](CodeDocument &document) {
        document.text = QString();
        document.rootURLString = QString();
        document.fileURL.reset();
        document.versionID = QUuid::createUuid();
    });
    m_navHistory.clear();
    m_navIndex = -1;
    m_isNavigatingHistory = false;
    emit navigationChanged();
    setPendingReindex(std::nullopt);

    if (m_gitStore) {
        m_gitStore->disconnect(this);
        m_gitStore->deleteLater();
        m_gitStore = nullptr;
        emit gitStoreChanged();
    }
    m_gitStatus = GitRepoStatus();
    emit gitStatusChanged();

    m_vectorIndex.reset();
    releaseOnWorker(std::exchange(m_vectorMap, {}));
    emit vectorIndexChanged();
    m_indexingProcessed = 0;
    m_indexingTotal = 0;
    m_indexingCurrentFile.clear();
    emit indexingProgressChanged();
    if (m_indexingFailure) {
        m_indexingFailure.reset();
        emit indexingFailureChanged();
    }
    m_summariesToDo = 0;
    m_summariesDone = 0;
    emit summaryProgressChanged();
    // Notices still waiting name files of the project being left.
    m_summaryNotices.clear();
}

void WorkspaceController::promptProjectCreation(const QUrl &folderUrl, const FileItem &tree)
{
    Console::line(QStringLiteral("ℹ️ Prompting project creation."));
    m_pendingFolderURL = folderUrl;
    m_showingInitProjectSheet = true;
    emit initProjectSheetChanged();
    m_rootItem = tree;
    emit rootItemChanged();
}

void WorkspaceController::alignProjectId(Project *record, const DoverazMasterConfig &config)
{
    if (!config.id || *config.id == record->projectId())
        return;
    record->setProjectId(*config.id);
    try {
        m_modelContext->save();
        Console::line(QStringLiteral("🔄 Updated Project ID to match vederuv-avozir.json: ") + uuidText(*config.id));
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("⚠️ Failed to save updated Project ID: ") + describe(error));
    }
}

void WorkspaceController::connectGitStore(const QUrl &folderUrl)
{
    // The store is a child: it and its subscription go with the next root.
    m_gitStore = new GitStore(folderUrl, this);
    connect(m_gitStore, &GitStore::statusChanged, this, &WorkspaceController::applyGitStatus);
    emit gitStoreChanged();
    applyGitStatus();
}

void WorkspaceController::applyGitStatus()
{
    if (!m_gitStore)
        return;
    m_gitStatus = m_gitStore->status();
    emit gitStatusChanged();
}

void WorkspaceController::startFileIndexer(const QString &urlString, const QString &title, const QList<QUrl> &files)
{
    m_indexers.push_back(std::make_unique<ProjectFileIndexer>(m_modelContext->container()));
    startDetached(runFileIndexer(m_indexers.back().get(), urlString, title, files), this, {});
}

QCoro::Task<> WorkspaceController::runFileIndexer(ProjectFileIndexer *indexer, QString urlString, QString title,
    QList<QUrl> files)
{
    QPointer<WorkspaceController> self(this);
    std::exception_ptr failure;
    try {
        co_await indexer->index(urlString, title, files);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_indexers.remove_if([indexer](const auto &owned) { return owned.get() == indexer; });
    if (failure) {
        Console::line(QStringLiteral("SwiftData background indexing error: ") + describe(failure));
        co_return;
    }
    m_summarizers.push_back(std::make_unique<ProjectFileSummarizer>(m_modelContext->container()));
    startDetached(runFileSummarizer(m_summarizers.back().get(), urlString), this, {});
}

QCoro::Task<> WorkspaceController::runFileSummarizer(ProjectFileSummarizer *summarizer, QString urlString)
{
    QPointer<WorkspaceController> self(this);
    auto relay = latestValueRelay<std::pair<int, int>>(this, [self, urlString](const std::pair<int, int> &report) {
        self->updateSummaryProgress(urlString, report.first, report.second);
    });
    ProjectFileSummarizer::ProgressCallback progress = [relay](int toDo, int done) { relay({toDo, done}); };
    co_await summarizer->summarizeFiles(urlString, std::move(progress));
    if (!self)
        co_return;
    m_summarizers.remove_if([summarizer](const auto &owned) { return owned.get() == summarizer; });
}

void WorkspaceController::updateSummaryProgress(const QString &projectUrlString, int toDo, int done)
{
    if (!m_projectRootURL || urlString(*m_projectRootURL) != projectUrlString)
        return;
    m_summariesToDo = toDo;
    m_summariesDone = done;
    emit summaryProgressChanged();
}

QCoro::Task<> WorkspaceController::buildIndexForOpen(quint64 run, FileItem tree, QString projectUrlString)
{
    QPointer<WorkspaceController> self(this);
    ModelContainer *container = &m_modelContext->container();
    const std::optional<QUuid> cacheId = m_masterConfig ? m_masterConfig->id : std::nullopt;
    const int neighbors = neighborCountOf(m_masterConfig);
    const QList<GitIgnoreRule> rules = m_ignoreRules;

    // One fetch of the stored summaries, on a context of the build's own.
    QFuture<QHash<QUrl, QString>> summariesFuture = QtConcurrent::run([container, projectUrlString] {
        QHash<QUrl, QString> summaries;
        try {
            ModelContext context(*container);
            FetchDescriptor descriptor;
            descriptor.predicate = Predicate::field(QStringLiteral("parent.urlString")) == projectUrlString;
            for (const ProjectFile *file : context.fetch<ProjectFile>(descriptor)) {
                if (!file->summary())
                    continue;
                const QUrl url(file->urlString(), QUrl::StrictMode);
                if (url.isValid() && !url.isRelative())
                    summaries.insert(url, *file->summary());
            }
        } catch (const std::exception &) {
            // Without summaries the build still runs.
        }
        return summaries;
    });
    QHash<QUrl, QString> summaries = co_await summariesFuture;
    if (!self || !isLatestRun(run))
        co_return;

    struct Report
    {
        int position = 0;
        int fileCount = 0;
        QString name;
    };
    auto relay = latestValueRelay<Report>(this, [self, run](const Report &report) {
        self->updateIndexingProgress(run, report.position, report.fileCount, report.name);
    });
    SemanticVectorStore::ProgressCallback progress = [relay](int position, int fileCount, const QString &name) {
        relay(Report{position, fileCount, name});
    };
    std::shared_ptr<SemanticIndex> built;
    std::exception_ptr failure;
    std::optional<QString> model = indexEmbeddingModel;
    try {
        built = co_await SemanticVectorStore::buildIndex(std::move(tree), neighbors, std::move(model), rules,
            std::move(summaries), std::move(progress));
    } catch (...) {
        failure = std::current_exception();
    }
    // The cache belongs to the project that was built, open or not.
    if (built && cacheId && self)
        startCacheWrite({*cacheId, built, indexEmbeddingModel});
    if (!self || !isLatestRun(run))
        co_return;
    if (failure) {
        const QString description = describe(failure);
        Console::line(QStringLiteral("⚠️ Failed to build semantic index: ") + description);
        m_indexingFailure = description;
        emit indexingFailureChanged();
        co_return;
    }
    storeIndex(std::move(built));
}

void WorkspaceController::updateIndexingProgress(quint64 run, int processed, int total, const QString &fileName)
{
    if (!isLatestRun(run))
        return;
    m_indexingProcessed = processed;
    m_indexingTotal = total;
    m_indexingCurrentFile = fileName;
    emit indexingProgressChanged();
}

QCoro::Task<> WorkspaceController::configureProjectCompilers(quint64 run, QUrl folderUrl)
{
    QPointer<WorkspaceController> self(this);
    if (!m_masterConfig)
        co_return;
    const QList<DoverazConfigEntry> entries = m_masterConfig->projects;
    const QString root = folderPath(folderUrl);
    // Validation starts a shell per command: never on the GUI thread.
    QFuture<QList<ProjectCompiler>> validated = QtConcurrent::run([entries, root] {
        QList<ProjectCompiler> compilers;
        for (const DoverazConfigEntry &entry : entries) {
            if (!entry.buildCommand || entry.buildCommand->isEmpty())
                continue;
            try {
                ShellCompiler::validate(*entry.buildCommand);
            } catch (const std::exception &error) {
                Console::line(QStringLiteral("⚠️ Custom compiler validation failed for ") + entry.name
                    + QStringLiteral(": ") + describe(error));
                continue;
            }
            compilers.append(ProjectCompiler{std::make_shared<ShellCompiler>(*entry.buildCommand),
                root + QLatin1Char('/') + entry.root});
        }
        return compilers;
    });
    QList<ProjectCompiler> compilers = co_await validated;
    if (!self || !isLatestRun(run))
        co_return;
    m_projectCompilers = std::move(compilers);
    emit projectCompilersChanged();
}

// ---- the index in the workspace ----------------------------------------------------

void WorkspaceController::storeIndex(std::shared_ptr<SemanticIndex> index)
{
    m_vectorIndex = std::move(index);
    releaseOnWorker(std::exchange(m_vectorMap, m_vectorIndex->fileMap()));
    emit vectorIndexChanged();
}

QCoro::Task<bool> WorkspaceController::storeUpdatedIndex(std::shared_ptr<SemanticIndex> index)
{
    QPointer<WorkspaceController> self(this);
    if (!index || index != m_vectorIndex)
        co_return false;
    // The map is read under the index's lock, which a cache write or another
    // path's update may hold for long: never on the GUI thread.
    QFuture<SemanticIndex::FileMap> mapFuture = QtConcurrent::run([index] { return index->fileMap(); });
    SemanticIndex::FileMap map = co_await mapFuture;
    if (!self || index != m_vectorIndex)
        co_return false;
    releaseOnWorker(std::exchange(m_vectorMap, std::move(map)));
    emit vectorIndexChanged();
    writeCache(index, SemanticVectorStore::embeddingModel());
    co_return true;
}

void WorkspaceController::writeCache(const std::shared_ptr<SemanticIndex> &index, const QString &embeddingModel)
{
    if (m_masterConfig && m_masterConfig->id)
        startCacheWrite({*m_masterConfig->id, index, embeddingModel});
}

void WorkspaceController::startCacheWrite(CacheWrite write)
{
    // One write at a time; requests meanwhile fold into one more write of the latest.
    if (m_cacheWriting) {
        m_pendingCacheWrite = std::move(write);
        return;
    }
    m_cacheWriting = true;
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_cacheWriting = false;
        if (std::optional<CacheWrite> next = std::exchange(m_pendingCacheWrite, std::nullopt))
            startCacheWrite(std::move(*next));
    });
    watcher->setFuture(QtConcurrent::run([write = std::move(write)] {
        try {
            SemanticVectorStore::saveCache(write.projectId, *write.index, write.embeddingModel);
        } catch (...) {
            // A failed write leaves the cache as it was; the index stays in memory.
        }
    }));
}

QCoro::Task<bool> WorkspaceController::buildIndexFromTree(QString failureLead)
{
    QPointer<WorkspaceController> self(this);
    if (!m_rootItem)
        co_return false;
    const quint64 run = m_openRun;
    FileItem tree = *m_rootItem;
    const int neighbors = neighborCountOf(m_masterConfig);
    std::optional<QString> model = indexEmbeddingModel;
    // The open project's ignore rules: what git ignores never goes to the model.
    QList<GitIgnoreRule> rules = m_ignoreRules;
    QHash<QUrl, QString> noSummaries;
    SemanticVectorStore::ProgressCallback noProgress;
    std::shared_ptr<SemanticIndex> built;
    try {
        built = co_await SemanticVectorStore::buildIndex(std::move(tree), neighbors, std::move(model),
            std::move(rules), std::move(noSummaries), std::move(noProgress));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && isLatestRun(run))
            Console::line(failureLead + describe(failure));
        co_return false;
    }
    // Another project, or an index that arrived meanwhile: this one is not stored.
    if (!self || !isLatestRun(run) || m_vectorIndex)
        co_return false;
    storeIndex(built);
    writeCache(built, SemanticVectorStore::embeddingModel());
    co_return true;
}

// ---- semantic index upkeep -----------------------------------------------------------

QCoro::Task<> WorkspaceController::addNewFilesToIndex(QList<QUrl> files)
{
    QPointer<WorkspaceController> self(this);
    const std::shared_ptr<SemanticIndex> index = m_vectorIndex;
    if (!index)
        co_return;
    // The map as last published; a scan per file costs less on the GUI thread
    // than hashing a large project's every URL.
    const SemanticIndex::FileMap known = m_vectorMap;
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

QCoro::Task<> WorkspaceController::addCreatedFilesToIndex(QList<QUrl> files)
{
    QPointer<WorkspaceController> self(this);
    const QString failureLead = QStringLiteral("⚠️ Failed to add new files to vector index: ");
    const std::shared_ptr<SemanticIndex> index = m_vectorIndex;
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

QCoro::Task<> WorkspaceController::reindexPendingFile(PendingReindex pending)
{
    QPointer<WorkspaceController> self(this);
    const QString failureLead = QStringLiteral("⚠️ Failed to reindex file: ");
    const std::shared_ptr<SemanticIndex> index = m_vectorIndex;
    if (!index) {
        co_await buildIndexFromTree(failureLead);
        co_return;
    }
    std::optional<QString> summary;
    try {
        const QList<ProjectFile *> found = m_modelContext->fetch<ProjectFile>(oneByUrlString(urlString(pending.url)));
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

void WorkspaceController::collectSummaryNotice(const QVariantMap &userInfo)
{
    m_summaryNotices.append(userInfo);
    if (!m_summaryWindow.isActive())
        m_summaryWindow.start();
}

void WorkspaceController::flushSummaryNotices()
{
    const QList<QVariantMap> notices = std::exchange(m_summaryNotices, {});
    if (!notices.isEmpty())
        handleSummaryNotifications(notices);
}

void WorkspaceController::handleSummaryNotifications(const QList<QVariantMap> &notices)
{
    QList<std::pair<QUrl, QString>> pairs;
    const QString root = m_projectRootURL ? m_projectRootURL->toLocalFile() : QString();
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
    auto reindexAll = [](QPointer<WorkspaceController> self, QList<std::pair<QUrl, QString>> pairs) -> QCoro::Task<> {
        for (const auto &[file, summary] : pairs) {
            if (!self)
                co_return;
            co_await self->reindexWithSummary(file, summary);
        }
    };
    startDetached(reindexAll(QPointer<WorkspaceController>(this), std::move(pairs)), this, {});
}

QCoro::Task<> WorkspaceController::reindexWithSummary(QUrl file, QString summary)
{
    QPointer<WorkspaceController> self(this);
    const std::shared_ptr<SemanticIndex> index = m_vectorIndex;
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

// ---- document I/O --------------------------------------------------------------------

void WorkspaceController::loadFile(const QUrl &url)
{
    setDirty(false);
    const quint64 generation = ++m_loadGeneration;
    if (isFolder(url)) {
        changeDocument([](CodeDocument &document) {
            document.text = QString();
            document.rootURLString = QString();
            document.fileURL.reset();
            document.versionID = QUuid::createUuid();
        });
        return;
    }
    auto load = [](QPointer<WorkspaceController> self, QUrl url, quint64 generation) -> QCoro::Task<> {
        QFuture<QString> readFuture = QtConcurrent::run([url] {
            try {
                return readTextFile(url.toLocalFile());
            } catch (...) {
                return QString();
            }
        });
        const QString text = co_await readFuture;
        // A later load or selection took the editor meanwhile: A is never
        // shown while B is selected.
        if (!self || generation != self->m_loadGeneration)
            co_return;
        self->changeDocument([&](CodeDocument &document) {
            // Text and file come from the same read; a failed read binds no
            // file, so nothing typed can be saved over another file.
            document.text = text.isNull() ? QString() : text;
            document.rootURLString = text.isNull() ? QString() : urlString(url);
            document.fileURL = text.isNull() ? std::nullopt : std::optional<QUrl>(url);
            document.versionID = QUuid::createUuid();
            if (!text.isNull())
                document.contentType = CodeDocument::contentTypeForFile(url);
        });
    };
    startDetached(load(QPointer<WorkspaceController>(this), url, generation), this, {});
}

void WorkspaceController::setDocumentText(const QString &text)
{
    if (text == m_codeDocument.text)
        return;
    m_codeDocument.text = text;
    emit codeDocumentChanged();
    textChanged();
}

void WorkspaceController::textChanged()
{
    if (m_suppressAutosave) {
        setDirty(false);
        return;
    }
    setDirty(true);
    emit autosaveRequested();
}

void WorkspaceController::saveCurrentFile()
{
    if (!m_codeDocument.fileURL || isFolder(*m_codeDocument.fileURL))
        return;
    const QUrl file = *m_codeDocument.fileURL;
    const QString text = m_codeDocument.text;
    QPointer<WorkspaceController> self(this);
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, file, text] {
        watcher->deleteLater();
        const QString failure = watcher->result();
        if (!failure.isNull()) {
            Console::line(QStringLiteral("⚠️ Failed to save file: ") + failure);
            return;
        }
        // Typing that went on during the write keeps the document dirty.
        if (m_codeDocument.fileURL == file && m_codeDocument.text == text)
            setDirty(false);
    });
    watcher->setFuture(QtConcurrent::run(&m_savePool, [file, text] {
        try {
            writeFileAtomically(file.toLocalFile(), text.toUtf8());
            return QString();
        } catch (...) {
            return describe(std::current_exception());
        }
    }));
}

QCoro::Task<> WorkspaceController::reloadTree(QUrl rootURL)
{
    QPointer<WorkspaceController> self(this);
    const quint64 run = m_openRun;
    QFuture<FileItem> treeFuture = QtConcurrent::run([rootURL] { return FileItem(rootURL); });
    FileItem tree = co_await treeFuture;
    // A tree of a project left meanwhile is not this one's.
    if (!self || !isLatestRun(run) || m_projectRootURL != rootURL)
        co_return;
    m_rootItem = std::move(tree);
    emit rootItemChanged();
}

QCoro::Task<> WorkspaceController::reloadOpenDocument(QUrl url)
{
    QPointer<WorkspaceController> self(this);
    QFuture<QString> readFuture = QtConcurrent::run([url] {
        try {
            return readTextFile(url.toLocalFile());
        } catch (...) {
            Console::line(QStringLiteral("⚠️ Failed to reload updated file from disk: ")
                + describe(std::current_exception()));
            return QString();
        }
    });
    const QString text = co_await readFuture;
    if (!self || text.isNull())
        co_return;
    // The document moved on to another file meanwhile: this text is not its.
    if (m_codeDocument.fileURL != url)
        co_return;
    changeDocument([&](CodeDocument &document) {
        document.text = text;
        document.rootURLString = urlString(url);
        document.versionID = QUuid::createUuid();
    });
}

} // namespace doveraz
