#include "Doveraz/Workspace/ProjectOpenPipeline.h"

#include "Doveraz/Chat/Engine/ShellCompiler.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Index/IndexCache.h"
#include "Doveraz/Index/ProjectConfigFile.h"
#include "Doveraz/Index/ProjectFileIndexer.h"
#include "Doveraz/Index/ProjectFileSummarizer.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Model/RecordLookup.h"
#include "Doveraz/Workspace/IndexableFiles.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Doveraz/Workspace/WorkspaceSupport.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/LatestValueRelay.h"
#include "Platform/Foundation/ReleaseOffGuiThread.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/RetainedWork.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QUtf8StringView>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

namespace doveraz {

using workspace::configEchoLimitBytes;
using workspace::folderPath;
using workspace::isUsableNeighborCount;
using workspace::neighborCountOf;

namespace {

// What the open run prepares off the GUI thread before the index: the rules
// of the root and the configured sub-projects, and the files they let through.
struct ProjectSelection
{
    QList<GitIgnoreRule> rules;
    QList<QUrl> files;
};

// A cache write that failed is tried again this much later, then twice as
// late each time up to the limit: each try writes the whole index.
constexpr std::chrono::milliseconds firstCacheWriteRetry{5000};
constexpr std::chrono::milliseconds cacheWriteRetryLimit{5 * 60 * 1000};

} // namespace

ProjectOpenPipeline::ProjectOpenPipeline(WorkspaceController &workspace)
    : m_workspace(workspace)
    , m_cacheRetryDelay(firstCacheWriteRetry)
{
    m_cacheRetry.setSingleShot(true);
    connect(&m_cacheRetry, &QTimer::timeout, this, [this] {
        for (CacheWrite &write : std::exchange(m_failedCacheWrites, {}))
            startCacheWrite(std::move(write));
    });
    // The index of another build (or none) may skip another number of pieces.
    connect(&workspace, &WorkspaceController::vectorIndexChanged, this, &ProjectOpenPipeline::noteSkippedPieces);
}

ProjectOpenPipeline::~ProjectOpenPipeline()
{
    // Closing never waits on the GUI thread for a background run (a large
    // project's records, a summary save held up by a busy store): summarisers
    // are cancelled, and each run ends on a thread of its own. The store
    // waits for them before it closes.
    for (const std::unique_ptr<ProjectFileSummarizer> &summarizer : m_summarizers)
        summarizer->cancel();
    ModelContainer &container = m_workspace.modelContext().container();
    for (std::unique_ptr<ProjectFileSummarizer> &summarizer : m_summarizers)
        letGoOnWorker(container, std::move(summarizer));
    for (std::unique_ptr<ProjectFileIndexer> &indexer : m_indexers)
        letGoOnWorker(container, std::move(indexer));
}

Project *ProjectOpenPipeline::fetchOrCreateProject(const QUrl &folderUrl)
{
    const QString text = urlString(folderUrl);
    try {
        // One opened again, here or in another window, before its save went
        // through is found too: a folder keeps one record.
        if (Project *found = recordByUrlString<Project>(m_workspace.modelContext(), text))
            return found;
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData Project fetch error: ") + describe(error));
    }
    auto *project = new Project(QUuid::createUuid(), lastPathComponent(folderUrl.toLocalFile()), text);
    m_workspace.modelContext().insert(project);
    return project;
}

void ProjectOpenPipeline::startOpen(const QUrl &folderUrl, Project *record)
{
    // The board reads the project's tickets once the root is published: a
    // worker reads their rows meanwhile, and that read only makes the records.
    if (record && record->modelContext()) {
        try {
            record->modelContext()->readAhead(*record, QStringLiteral("tickets"));
        } catch (const std::exception &error) {
            Console::line(QStringLiteral("Project tickets read ahead: ") + describe(error));
        }
    }
    startDetached(openProject(folderUrl, record), this, [](std::exception_ptr error) {
        Console::line(QStringLiteral("⚠️ Project open failed: ") + describe(error));
    });
}

ConfigLoadResult ProjectOpenPipeline::loadConfig(const QUrl &folderUrl)
{
    const std::optional<QUrl> file = findConfigFile(folderUrl);
    if (!file) {
        Console::line(QStringLiteral("ℹ️ No vederuv-avozir.json found under ") + folderPath(folderUrl));
        return ConfigLoadResult::missing();
    }
    const QString path = file->toLocalFile();
    try {
        const QByteArray bytes = readFileContents(path);
        if (QUtf8StringView(bytes).isValidUtf8()) {
            // The console shows a configuration's size, not a file of any size.
            QByteArray shown = bytes;
            cutUtf8(shown, configEchoLimitBytes);
            const qsizetype hidden = bytes.size() - shown.size();
            Console::line(QStringLiteral("🔧 vederuv-avozir.json contents:\n") + QString::fromUtf8(shown)
                          + (hidden > 0 ? QStringLiteral("\n[… %1 more bytes not shown]").arg(hidden) : QString()));
        }
        DoverazMasterConfig config = decodeJsonText<DoverazMasterConfig>(bytes);
        if (config.neighborCount && !isUsableNeighborCount(*config.neighborCount))
            Console::line(QStringLiteral("⚠️ neighborCount %1 is outside 1 to %2; the default %3 is used")
                              .arg(*config.neighborCount)
                              .arg(std::numeric_limits<int>::max())
                              .arg(SemanticIndex::defaultNeighborCount));
        Console::line(QStringLiteral("✅ Loaded DoverazMasterConfig from ") + path);
        return ConfigLoadResult::success(std::move(config));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        Console::line(QStringLiteral("⚠️ Failed to load or decode ") + path + QStringLiteral(": ") + describe(error));
        return ConfigLoadResult::failure(error);
    }
}

QCoro::Task<> ProjectOpenPipeline::openProject(QUrl folderUrl, QPointer<Project> record)
{
    QPointer<ProjectOpenPipeline> self(this);
    const quint64 run = ++m_openRun;
    struct EndNotice
    {
        QPointer<ProjectOpenPipeline> pipeline;
        QUrl folder;
        ~EndNotice()
        {
            if (pipeline)
                emit pipeline->openEnded(folder);
        }
    } endNotice{self, folderUrl};

    // 1-2: the tree, then the root.
    QFuture<FileItem> treeFuture = QtConcurrent::run([folderUrl] { return FileItem(folderUrl); });
    // However fast the tree is read, the root changes on a later turn: until
    // then whoever asked for the open still sees the project before it.
    co_await LaterTurn{};
    const FileItem tree = co_await treeFuture;
    if (!self || !isLatestRun(run))
        co_return;
    m_workspace.publishRoot(folderUrl, tree, record);

    // 3-4: the configuration.
    QFuture<ConfigLoadResult> configFuture = QtConcurrent::run([folderUrl] { return loadConfig(folderUrl); });
    const ConfigLoadResult loaded = co_await configFuture;
    if (!self || !isLatestRun(run))
        co_return;
    if (loaded.kind == ConfigLoadResult::Kind::missing) {
        Console::line(QStringLiteral("ℹ️ Prompting project creation."));
        m_workspace.promptProjectCreation(folderUrl, tree);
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
    // Taken out of the future: the file list's only share goes on to the indexer.
    ProjectSelection selection = co_await takeResult(std::move(selectionFuture));
    if (!self || !isLatestRun(run))
        co_return;
    m_ignoreRules = selection.rules;
    const QString projectUrlString = record ? record->urlString() : urlString(folderUrl);
    const QString title = record ? record->title() : lastPathComponent(folderUrl.toLocalFile());
    // The indexer's own context looks the project up: it is stored first,
    // after any other writer the store is busy with.
    try {
        co_await m_workspace.modelContext().saveWhenStoreIsFree();
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("Project save error: ") + describe(error));
    }
    if (!self || !isLatestRun(run))
        co_return;
    startFileIndexer(projectUrlString, title, std::move(selection.files));

    // 8-10: the index, restored or built, with the project's neighbour count.
    bool restored = false;
    if (m_masterConfig && m_masterConfig->id) {
        const QUuid id = *m_masterConfig->id;
        // Trusted only for this folder and the vectors searches ask for.
        const IndexCache::CacheRequirements required{SemanticVectorStore::requestedDimensions,
                                                              folderPath(folderUrl)};
        QFuture<std::shared_ptr<SemanticIndex>> cacheFuture = QtConcurrent::run(
            [id, required] { return IndexCache::loadCache(id, QDateTime::currentDateTimeUtc(), required); });
        std::shared_ptr<SemanticIndex> cached = co_await cacheFuture;
        if (!self || !isLatestRun(run))
            co_return;
        if (cached) {
            // A build is given the count; a restored index gets it here.
            cached->setNeighborCount(neighborCountOf(m_masterConfig));
            m_workspace.storeIndex(std::move(cached));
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
    if (m_masterConfig)
        co_await configureProjectCompilers(run, folderUrl, m_masterConfig->projects);
}

void ProjectOpenPipeline::initProjectSucceeded(const QUrl &folderUrl)
{
    m_workspace.setShowingInitProjectSheet(false);
    startOpen(folderUrl, fetchOrCreateProject(folderUrl));
}

void ProjectOpenPipeline::dropProjectState()
{
    m_masterConfig.reset();
    emit masterConfigChanged();
    m_projectCompilers.clear();
    emit projectCompilersChanged();
    m_ignoreRules.clear();

    if (m_gitStore) {
        m_gitStore->disconnect(this);
        m_gitStore->deleteLater();
        m_gitStore = nullptr;
        emit gitStoreChanged();
    }
    m_gitStatus = GitRepoStatus();
    emit gitStatusChanged();

    m_progress.processed = 0;
    m_progress.total = 0;
    m_progress.currentFile.clear();
    emit indexingProgressChanged();
    setIndexingFailure(std::nullopt);
    if (!m_compilerProblems.isEmpty()) {
        m_compilerProblems.clear();
        emit indexNotesChanged();
    }
}

void ProjectOpenPipeline::setIndexingFailure(const std::optional<QString> &failure)
{
    if (!failure && !m_progress.failure)
        return;
    m_progress.failure = failure;
    emit indexingFailureChanged();
}

void ProjectOpenPipeline::noteSkippedPieces()
{
    const std::shared_ptr<SemanticIndex> index = m_workspace.vectorIndex();
    const qint64 skipped = index ? index->skippedPieces() : 0;
    if (skipped == m_progress.skippedPieces)
        return;
    m_progress.skippedPieces = skipped;
    emit indexNotesChanged();
}

void ProjectOpenPipeline::alignProjectId(Project *record, const DoverazMasterConfig &config)
{
    if (!config.id || *config.id == record->projectId())
        return;
    record->setProjectId(*config.id);
    try {
        m_workspace.modelContext().save();
        Console::line(QStringLiteral("🔄 Updated Project ID to match vederuv-avozir.json: ") + uuidText(*config.id));
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("⚠️ Failed to save updated Project ID: ") + describe(error));
    }
}

void ProjectOpenPipeline::connectGitStore(const QUrl &folderUrl)
{
    // The store is the pipeline's child: it and its subscription go with the next root.
    m_gitStore = new GitStore(folderUrl, this);
    connect(m_gitStore, &GitStore::statusChanged, this, &ProjectOpenPipeline::applyGitStatus);
    emit gitStoreChanged();
    applyGitStatus();
}

void ProjectOpenPipeline::applyGitStatus()
{
    if (!m_gitStore)
        return;
    m_gitStatus = m_gitStore->status();
    emit gitStatusChanged();
}

void ProjectOpenPipeline::startFileIndexer(const QString &urlString, const QString &title, QList<QUrl> files)
{
    m_indexers.push_back(std::make_unique<ProjectFileIndexer>(m_workspace.modelContext().container()));
    startDetached(runFileIndexer(m_indexers.back().get(), urlString, title, std::move(files)), this, {});
}

QCoro::Task<> ProjectOpenPipeline::runFileIndexer(ProjectFileIndexer *indexer, QString urlString, QString title,
    QList<QUrl> files)
{
    QPointer<ProjectOpenPipeline> self(this);
    std::exception_ptr failure;
    {
        // The task is held here, so that its frame and its copy of the file
        // list go at the end of this block, before the list's last copy.
        QCoro::Task<> recording = indexer->index(urlString, title, files);
        try {
            co_await recording;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A project's file list: 100,000 URLs.
    releaseOffGuiThread(std::move(files));
    if (!self)
        co_return;
    ModelContainer &container = m_workspace.modelContext().container();
    const auto ended = std::find_if(m_indexers.begin(), m_indexers.end(),
        [indexer](const auto &owned) { return owned.get() == indexer; });
    if (ended != m_indexers.end()) {
        letGoOnWorker(container, std::move(*ended));
        m_indexers.erase(ended);
    }
    if (failure) {
        Console::line(QStringLiteral("SwiftData background indexing error: ") + describe(failure));
        co_return;
    }
    startFileSummarizer(urlString);
}

void ProjectOpenPipeline::startFileSummarizer(const QString &urlString)
{
    m_summarizers.push_back(std::make_unique<ProjectFileSummarizer>(m_workspace.modelContext().container()));
    startDetached(runFileSummarizer(m_summarizers.back().get(), urlString), this, {});
}

QCoro::Task<> ProjectOpenPipeline::runFileSummarizer(ProjectFileSummarizer *summarizer, QString urlString)
{
    QPointer<ProjectOpenPipeline> self(this);
    auto relay = latestValueRelay<std::pair<int, int>>(this, [self, urlString](const std::pair<int, int> &report) {
        emit self->summaryProgressReported(urlString, report.first, report.second);
    });
    ProjectFileSummarizer::ProgressCallback progress = [relay](int toDo, int done) { relay({toDo, done}); };
    co_await summarizer->summarizeFiles(urlString, std::move(progress));
    if (!self)
        co_return;
    emit summariesEnded(urlString, summarizer->stopReason());
    const auto ended = std::find_if(m_summarizers.begin(), m_summarizers.end(),
        [summarizer](const auto &owned) { return owned.get() == summarizer; });
    if (ended != m_summarizers.end()) {
        letGoOnWorker(m_workspace.modelContext().container(), std::move(*ended));
        m_summarizers.erase(ended);
    }
}

QCoro::Task<> ProjectOpenPipeline::buildIndexForOpen(quint64 run, FileItem tree, QString projectUrlString)
{
    QPointer<ProjectOpenPipeline> self(this);
    ModelContainer *container = &m_workspace.modelContext().container();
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
    QHash<QUrl, QString> summaries = co_await takeResult(std::move(summariesFuture));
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
    std::optional<QString> model = WorkspaceController::indexEmbeddingModel;
    try {
        built = co_await SemanticVectorStore::buildIndex(std::move(tree), neighbors, std::move(model), rules,
            std::move(summaries), std::move(progress));
    } catch (...) {
        failure = std::current_exception();
    }
    // The cache belongs to the project that was built, open or not.
    if (built && cacheId && self)
        startCacheWrite({*cacheId, built});
    if (!self || !isLatestRun(run))
        co_return;
    if (failure) {
        const QString description = describe(failure);
        Console::line(QStringLiteral("⚠️ Failed to build semantic index: ") + description);
        setIndexingFailure(description);
        emit indexBuildFailed(failure);
        co_return;
    }
    m_workspace.storeIndex(std::move(built));
}

QCoro::Task<> ProjectOpenPipeline::rebuildIndex()
{
    const WorkspaceController &w = m_workspace;
    const std::optional<QUrl> root = w.projectRootURL();
    if (!w.rootItem() || !root || w.vectorIndex())
        co_return;
    const Project *project = w.currentProject();
    const QString projectUrlString = project ? project->urlString() : urlString(*root);
    // The card shows this build's progress, not the last one's failure.
    setIndexingFailure(std::nullopt);
    co_await buildIndexForOpen(m_openRun, *w.rootItem(), projectUrlString);
}

void ProjectOpenPipeline::updateIndexingProgress(quint64 run, int processed, int total, const QString &fileName)
{
    if (!isLatestRun(run))
        return;
    m_progress.processed = processed;
    m_progress.total = total;
    m_progress.currentFile = fileName;
    emit indexingProgressChanged();
}

void ProjectOpenPipeline::fileSaved(const QUrl &file)
{
    const std::optional<QUrl> root = m_workspace.projectRootURL();
    if (!root)
        return;
    // The configuration is the file of that name at the top level, whatever its case.
    const QFileInfo saved(file.toLocalFile());
    if (saved.fileName().toLower() != QStringView(configFileName)
        || QDir(saved.absolutePath()) != QDir(root->toLocalFile()))
        return;
    startDetached(reconfigureProjectCompilers(*root, file), this, [](std::exception_ptr error) {
        Console::line(QStringLiteral("⚠️ Build commands not checked again: ") + describe(error));
    });
}

QCoro::Task<> ProjectOpenPipeline::reconfigureProjectCompilers(QUrl folderUrl, QUrl configFile)
{
    QPointer<ProjectOpenPipeline> self(this);
    const quint64 run = m_openRun;
    const QString path = configFile.toLocalFile();
    QFuture<std::optional<DoverazMasterConfig>> reading =
        QtConcurrent::run([path]() -> std::optional<DoverazMasterConfig> {
            try {
                return decodeJsonText<DoverazMasterConfig>(readFileContents(path));
            } catch (...) {
                // Half-typed is no configuration: the compilers stay as they are.
                Console::line(QStringLiteral("⚠️ Failed to load or decode ") + path + QStringLiteral(": ")
                              + describe(std::current_exception()));
                return std::nullopt;
            }
        });
    std::optional<DoverazMasterConfig> config = co_await reading;
    if (!self || !config || !isLatestRun(run) || m_workspace.projectRootURL() != folderUrl)
        co_return;
    Console::line(QStringLiteral("✅ Loaded DoverazMasterConfig from ") + path);
    // Only the entries change here; the id, the neighbour count and the
    // filters the open went by stay until the project is opened again.
    if (m_masterConfig) {
        m_masterConfig->projects = config->projects;
        emit masterConfigChanged();
    }
    co_await configureProjectCompilers(run, folderUrl, config->projects);
}

QCoro::Task<> ProjectOpenPipeline::configureProjectCompilers(quint64 run, QUrl folderUrl,
                                                             QList<DoverazConfigEntry> entries)
{
    QPointer<ProjectOpenPipeline> self(this);
    const quint64 check = ++m_compilerCheck;
    const QString root = folderPath(folderUrl);
    // Validation starts a shell per command: never on the GUI thread.
    using Validated = std::pair<QList<ProjectCompiler>, QStringList>;
    QFuture<Validated> validated = QtConcurrent::run([entries, root] {
        QList<ProjectCompiler> compilers;
        QStringList problems;
        for (const DoverazConfigEntry &entry : entries) {
            if (!entry.buildCommand || entry.buildCommand->isEmpty())
                continue;
            try {
                // Looked up where the build runs: "./build.sh" is the project's
                // own script wherever the application was started.
                ShellCompiler::validate(*entry.buildCommand, root + QLatin1Char('/') + entry.root);
            } catch (const std::exception &error) {
                // Also on the index card: a build that is never checked lets
                // every ticket through as done.
                problems.append(QStringLiteral("⚠️ Custom compiler validation failed for ") + entry.name
                    + QStringLiteral(": ") + describe(error));
                Console::line(problems.last());
                continue;
            }
            compilers.append(ProjectCompiler{std::make_shared<ShellCompiler>(*entry.buildCommand),
                root + QLatin1Char('/') + entry.root});
        }
        return Validated{compilers, problems};
    });
    Validated result = co_await validated;
    if (!self || !isLatestRun(run) || check != m_compilerCheck)
        co_return;
    m_projectCompilers = std::move(result.first);
    emit projectCompilersChanged();
    if (m_compilerProblems != result.second) {
        m_compilerProblems = std::move(result.second);
        emit indexNotesChanged();
    }
}

void ProjectOpenPipeline::writeCache(const std::shared_ptr<SemanticIndex> &index)
{
    if (m_masterConfig && m_masterConfig->id)
        startCacheWrite({*m_masterConfig->id, index});
}

void ProjectOpenPipeline::startCacheWrite(CacheWrite write)
{
    // A write of the project's index now makes its failed one moot.
    m_failedCacheWrites.removeIf([&](const CacheWrite &failed) { return failed.projectId == write.projectId; });
    // One write at a time; requests meanwhile fold into one more write of each
    // project's latest index.
    if (m_cacheWriting) {
        const auto same = std::find_if(m_pendingCacheWrites.begin(), m_pendingCacheWrites.end(),
            [&](const CacheWrite &pending) { return pending.projectId == write.projectId; });
        if (same != m_pendingCacheWrites.end())
            *same = std::move(write);
        else
            m_pendingCacheWrites.append(std::move(write));
        return;
    }
    m_cacheWriting = true;
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, write] {
        watcher->deleteLater();
        m_cacheWriting = false;
        if (watcher->result())
            m_cacheRetryDelay = firstCacheWriteRetry;
        else
            cacheWriteFailed(write);
        if (!m_pendingCacheWrites.isEmpty())
            startCacheWrite(m_pendingCacheWrites.takeFirst());
    });
    watcher->setFuture(QtConcurrent::run(&IndexCache::cacheWriters(), [write] {
        try {
            IndexCache::saveCache(write.projectId, *write.index);
            return true;
        } catch (...) {
            // A failed write leaves the cache as it was; the index stays in
            // memory, and is written again later.
            Console::line(QStringLiteral("⚠️ Failed to save semantic index cache: ") + describe(std::current_exception()));
            return false;
        }
    }));
}

void ProjectOpenPipeline::cacheWriteFailed(CacheWrite write)
{
    // A newer index of the project is about to be written anyway.
    const auto newer = [&](const CacheWrite &other) { return other.projectId == write.projectId; };
    if (std::any_of(m_pendingCacheWrites.cbegin(), m_pendingCacheWrites.cend(), newer))
        return;
    m_failedCacheWrites.removeIf(newer);
    m_failedCacheWrites.append(std::move(write));
    // Without it the next start builds the index again, embedding every file.
    if (!m_cacheRetry.isActive()) {
        m_cacheRetry.start(m_cacheRetryDelay);
        m_cacheRetryDelay = std::min(m_cacheRetryDelay * 2, cacheWriteRetryLimit);
    }
}

} // namespace doveraz
