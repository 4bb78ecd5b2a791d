#include "Doveraz/Cache/CacheSnapshot.h"

#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCollator>
#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <vector>

namespace doveraz {

namespace {

// Folding and sort keys are most of the cost of a large cache: they are made
// in slices on a pool of its own. The shared pool may be busy with long jobs
// (an index build, git), and the sheet must not wait behind them.
QThreadPool &snapshotPool()
{
    static QThreadPool *pool = [] {
        auto *own = new QThreadPool;
        own->setObjectName(QStringLiteral("cache snapshot"));
        own->setExpiryTimeout(10000);
        return own;
    }();
    return *pool;
}

// Each project's files, sorted by name as the sheet lists them.
void sortSnapshotFiles(QList<CachedProject> &projects)
{
    std::vector<CachedFile *> files;
    for (CachedProject &project : projects)
        for (CachedFile &file : project.files)
            files.push_back(&file);
    constexpr std::size_t slice = 4096;
    struct Slice
    {
        std::size_t begin;
        std::size_t end;
        QList<QCollatorSortKey> keys;
    };
    std::vector<Slice> slices;
    for (std::size_t begin = 0; begin < files.size(); begin += slice)
        slices.push_back({begin, std::min(begin + slice, files.size()), {}});
    QtConcurrent::blockingMap(&snapshotPool(), slices, [&files](Slice &part) {
        // Collation alone is case-sensitive in some locales (the C locale
        // compares code points), so names are folded before they are collated.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        part.keys.reserve(qsizetype(part.end - part.begin));
        for (std::size_t i = part.begin; i < part.end; ++i) {
            files[i]->lowerName = files[i]->fileName.toLower();
            part.keys.append(collator.sortKey(files[i]->lowerName));
        }
    });
    const auto key = [&slices](std::size_t i) -> const QCollatorSortKey & { return slices[i / slice].keys[i % slice]; };

    std::size_t first = 0;
    for (CachedProject &project : projects) {
        QList<std::size_t> order(project.files.size());
        for (qsizetype i = 0; i < order.size(); ++i)
            order[i] = first + std::size_t(i);
        // Equal names keep the store's order.
        std::stable_sort(order.begin(), order.end(),
                         [&key](std::size_t a, std::size_t b) { return key(a).compare(key(b)) < 0; });
        QList<CachedFile> sorted;
        sorted.reserve(project.files.size());
        for (const std::size_t index : std::as_const(order))
            sorted.append(std::move(*files[index]));
        first += std::size_t(project.files.size());
        project.files = std::move(sorted);
    }
}

} // namespace

CachedTag CachedTag::of(const FileTag &tag)
{
    CachedTag entry{tag.persistentModelID(), tag.name(), tag.name().toLower(), {}, {}, {}};
    const QList<ProjectFile *> files = tag.files();
    entry.fileIds.reserve(files.size());
    entry.fileNames.reserve(files.size());
    entry.lowerFileNames.reserve(files.size());
    for (const ProjectFile *file : files) {
        entry.fileIds.append(file->persistentModelID());
        entry.fileNames.append(file->fileName());
        entry.lowerFileNames.append(entry.fileNames.last().toLower());
    }
    return entry;
}

CacheSnapshot CacheSnapshot::read(ModelContainer &container)
{
    CacheSnapshot snapshot;
    ModelContext context(container);
    context.setAutosaveEnabled(false);

    QHash<const Project *, qsizetype> projectIndex;
    try {
        for (Project *project : context.fetch<Project>()) {
            projectIndex.insert(project, snapshot.projects.size());
            snapshot.projects.append({project->persistentModelID(), project->title(), project->urlString(),
                                      project->title().toLower(), project->urlString().toLower(), {}});
        }
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch Projects error: ") + describe(error));
        snapshot.projects.clear();
        projectIndex.clear();
    }
    try {
        // One fetch for every file; each finds its project among those
        // loaded, in the store's order, as the project's own list has them.
        const QList<ProjectFile *> files = context.fetch<ProjectFile>();
        snapshot.fileCount = files.size();
        for (ProjectFile *file : files) {
            const auto project = projectIndex.constFind(file->parent());
            if (project != projectIndex.cend())
                snapshot.projects[*project].files.append({file->persistentModelID(), file->fileName(), file->urlString(), {}});
        }
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch ProjectFile error: ") + describe(error));
        snapshot.fileCount = 0;
    }
    sortSnapshotFiles(snapshot.projects);
    try {
        for (const FileTag *tag : context.fetch<FileTag>())
            snapshot.tags.append(CachedTag::of(*tag));
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch FileTag error: ") + describe(error));
        snapshot.tags.clear();
    }
    return snapshot;
}

} // namespace doveraz
