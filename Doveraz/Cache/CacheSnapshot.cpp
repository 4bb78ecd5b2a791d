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

namespace {

// The records a read spreads over one context of its own on the pool.
struct ReadShare
{
    QList<qsizetype> projects;   // places in the snapshot's lists
    QList<qsizetype> tags;
};

// Contexts a read spreads its records over: each costs a connection, and
// reading a record's list makes an object for every row on the context's
// thread, which for fifty thousand files is most of a read.
constexpr int readShares = 4;

} // namespace

CacheSnapshot CacheSnapshot::read(ModelContainer &container)
{
    CacheSnapshot snapshot;
    qsizetype filesWithoutProject = 0;
    {
        ModelContext context(container);
        context.setAutosaveEnabled(false);
        try {
            for (const Project *project : context.fetch<Project>())
                snapshot.projects.append({project->persistentModelID(), project->title(), project->urlString(),
                                          project->title().toLower(), project->urlString().toLower(), {}});
        } catch (const std::exception &error) {
            snapshot.errors.append(QStringLiteral("SwiftData fetch Projects error: ") + describe(error));
            snapshot.projects.clear();
        }
        try {
            filesWithoutProject = context.fetch<ProjectFile>({Predicate::field(QStringLiteral("parent")).isNull(), {}, {}}).size();
        } catch (const std::exception &error) {
            snapshot.errors.append(QStringLiteral("SwiftData fetch ProjectFile error: ") + describe(error));
        }
        try {
            for (const FileTag *tag : context.fetch<FileTag>())
                snapshot.tags.append({tag->persistentModelID(), tag->name(), tag->name().toLower(), {}, {}, {}});
        } catch (const std::exception &error) {
            snapshot.errors.append(QStringLiteral("SwiftData fetch FileTag error: ") + describe(error));
            snapshot.tags.clear();
        }
    }

    // Each project's files and each tag's files, in the store's order, read
    // in a few contexts at once, each on a pool thread and gone with its job.
    std::vector<ReadShare> shares(readShares);
    for (qsizetype i = 0; i < snapshot.projects.size(); ++i)
        shares[std::size_t(i % readShares)].projects.append(i);
    for (qsizetype i = 0; i < snapshot.tags.size(); ++i)
        shares[std::size_t(i % readShares)].tags.append(i);
    CachedProject *projects = snapshot.projects.data();
    CachedTag *tags = snapshot.tags.data();
    QtConcurrent::blockingMap(&snapshotPool(), shares, [&container, projects, tags](const ReadShare &share) {
        if (share.projects.isEmpty() && share.tags.isEmpty())
            return;
        ModelContext context(container);
        context.setAutosaveEnabled(false);
        for (const qsizetype i : share.projects) {
            // Gone since the fetch: it lists no files.
            if (const Project *project = context.model<Project>(projects[i].id)) {
                for (const ProjectFile *file : project->files())
                    projects[i].files.append({file->persistentModelID(), file->fileName(), file->urlString(), {}});
            }
        }
        for (const qsizetype i : share.tags) {
            if (const FileTag *tag = context.model<FileTag>(tags[i].id))
                tags[i] = CachedTag::of(*tag);
        }
    });
    snapshot.fileCount = filesWithoutProject;
    for (const CachedProject &project : std::as_const(snapshot.projects))
        snapshot.fileCount += project.files.size();
    sortSnapshotFiles(snapshot.projects);
    return snapshot;
}

} // namespace doveraz
