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
    // Plain values straight from the store: no record object is made, so a
    // cache of fifty thousand files costs a few reads, not fifty thousand
    // objects. The context is new and only reads, so nothing unsaved is
    // missed.
    CacheSnapshot snapshot;
    ModelContext context(container);
    context.setAutosaveEnabled(false);
    QHash<qint64, qsizetype> projectAt;   // by row: place in the snapshot's list
    try {
        const QList<StoredValues> projects =
            context.fetchValues(Project::schema(), {}, {QStringLiteral("title"), QStringLiteral("urlString")});
        snapshot.projects.reserve(projects.size());
        for (const StoredValues &project : projects) {
            const QString title = project.values.at(0).toString();
            const QString url = project.values.at(1).toString();
            projectAt.insert(project.id.row(), snapshot.projects.size());
            snapshot.projects.append({project.id, title, url, title.toLower(), url.toLower(), {}});
        }
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch Projects error: ") + describe(error));
        snapshot.projects.clear();
        projectAt.clear();
    }

    // Every file once, in the store's order (by row), which is the order of
    // each project's list before it is sorted by name.
    QList<StoredValues> files;
    try {
        files = context.fetchValues(ProjectFile::schema(), {},
                                    {QStringLiteral("fileName"), QStringLiteral("urlString"), QStringLiteral("parent")});
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch ProjectFile error: ") + describe(error));
    }
    for (const StoredValues &file : std::as_const(files)) {
        const QVariant &parent = file.values.at(2);
        if (!parent.isValid()) {
            ++snapshot.fileCount;
            continue;
        }
        // A project stored since its fetch is not listed, nor its files.
        const auto at = projectAt.constFind(parent.value<PersistentIdentifier>().row());
        if (at != projectAt.cend()) {
            snapshot.projects[*at].files.append(
                {file.id, file.values.at(0).toString(), file.values.at(1).toString(), {}});
            ++snapshot.fileCount;
        }
    }

    QHash<qint64, qsizetype> tagAt;
    QList<StoredLink> links;   // by tag, then file: the order of each tag's list
    try {
        for (const StoredValues &tag : context.fetchValues(FileTag::schema(), {}, {QStringLiteral("name")})) {
            const QString name = tag.values.at(0).toString();
            tagAt.insert(tag.id.row(), snapshot.tags.size());
            snapshot.tags.append({tag.id, name, name.toLower(), {}, {}, {}});
        }
        if (!snapshot.tags.isEmpty())
            links = context.fetchLinks(FileTag::schema(), QStringLiteral("files"));
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch FileTag error: ") + describe(error));
        snapshot.tags.clear();
        links.clear();
    }
    for (const StoredLink &link : std::as_const(links)) {
        const auto tag = tagAt.constFind(link.row);
        const auto file = std::lower_bound(files.cbegin(), files.cend(), link.otherRow,
                                           [](const StoredValues &f, qint64 row) { return f.id.row() < row; });
        // A file stored since the files were read is not listed, as in a project.
        if (tag == tagAt.cend() || file == files.cend() || file->id.row() != link.otherRow)
            continue;
        CachedTag &entry = snapshot.tags[*tag];
        entry.fileIds.append(file->id);
        entry.fileNames.append(file->values.at(0).toString());
        entry.lowerFileNames.append(entry.fileNames.last().toLower());
    }
    sortSnapshotFiles(snapshot.projects);
    return snapshot;
}

} // namespace doveraz
