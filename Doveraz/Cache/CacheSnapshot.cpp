#include "Doveraz/Cache/CacheSnapshot.h"

#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCollator>
#include <QHash>
#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace doveraz {

namespace {

// The collation of file names, folded first (see FileSlices): the first
// screens' lists are sorted as the whole read sorts them, or their rows are
// not kept.
QCollator fileNameCollator()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Appends every tag-file link, by tag and then file (the order of each tag's
// list); goOn says whether to read on.
void readLinks(ModelContext &context, QList<StoredLink> &links, const std::function<bool()> &goOn)
{
    context.fetchLinks(FileTag::schema(), QStringLiteral("files"), [&](const StoredLink &link) {
        links.append(link);
        return goOn();
    });
}

// Appends every tag's record, without its files; goOn says whether to read on.
void readTagNames(ModelContext &context, QList<CachedTag> &tags, const std::function<bool()> &goOn)
{
    context.readRows(FileTag::schema(), {QStringLiteral("name")}, [&](const StoredRow &row) {
        const QString name = row.text(0);
        tags.append({PersistentIdentifier(FileTag::schema().name, row.row()), name, name.toLower(), {}, {}, {}});
        return goOn();
    });
}

// Folding and sort keys are most of the cost of a large cache: they are made
// in slices on a pool of its own. The shared pool may be busy with long jobs
// (an index build, git), and the sheet must not wait behind them.
QThreadPool &snapshotPool();

void finishSnapshotWork()
{
    snapshotPool().waitForDone();
}

QThreadPool &snapshotPool()
{
    static QThreadPool *pool = [] {
        auto *own = new QThreadPool;
        own->setObjectName(QStringLiteral("cache snapshot"));
        own->setExpiryTimeout(10000);
        // The application's end waits for the slices under way, as it does
        // for the global pool: none runs on into the program's exit.
        qAddPostRoutine(finishSnapshotWork);
        return own;
    }();
    return *pool;
}

constexpr qsizetype noParent = -1;
constexpr qsizetype unlistedParent = -2;

// A file as read, before it goes to its project's list.
struct ReadFile
{
    qint64 row;
    qsizetype project;   // place in the snapshot's list; unlistedParent or noParent
    QString name;
    QString url;
    QString lowerName;
};

// The files as the store hands them over, a slice at a time. The store's
// bytes are only copied while it is read; each full slice is decoded, its
// names folded and given their sort keys on the snapshot's pool meanwhile,
// which is most of the work.
class FileSlices
{
public:
    explicit FileSlices(std::function<bool()> stopped) : m_stopped(std::move(stopped)) {}
    ~FileSlices() { wait(); }
    FileSlices(const FileSlices &) = delete;
    FileSlices &operator=(const FileSlices &) = delete;

    void add(const StoredRow &row, qsizetype project)
    {
        if (!m_open) {
            m_slices.push_back(std::make_unique<Slice>());
            m_open = m_slices.back().get();
            m_open->files.reserve(sliceSize);
            m_open->spans.reserve(sliceSize);
        }
        ReadFile file{row.row(), project, {}, {}, {}};
        const Span name = take(row, 0, file.name);
        const Span url = take(row, 1, file.url);
        m_open->files.push_back(std::move(file));
        m_open->spans.push_back({name, url});
        if (m_open->files.size() == sliceSize)
            launch();
    }
    // Every file read is decoded; in row order.
    std::vector<ReadFile *> finish()
    {
        if (m_open)
            launch();
        wait();
        std::vector<ReadFile *> files;
        for (const auto &slice : m_slices)
            for (ReadFile &file : slice->files)
                files.push_back(&file);
        return files;
    }
    // The sort key of a file of a listed project, after finish().
    const QCollatorSortKey &keyOf(std::size_t index) const
    {
        return *m_slices[index / sliceSize]->keys[index % sliceSize];
    }
    void clear()
    {
        wait();
        m_slices.clear();
        m_open = nullptr;
    }
    // Frees what was read on the snapshot's pool, after finish(): a sort
    // key per file is tens of thousands of blocks, which the one waiting
    // for the snapshot need not wait for.
    void clearElsewhere()
    {
        wait();
        m_open = nullptr;
        auto slices = std::make_shared<std::vector<std::unique_ptr<Slice>>>(std::move(m_slices));
        m_slices.clear();
        snapshotPool().start([slices] { slices->clear(); });
    }

private:
    static constexpr std::size_t sliceSize = 4096;
    struct Span
    {
        qsizetype at = 0;
        qsizetype size = -1;   // -1: read as text already
    };
    struct Slice
    {
        QByteArray bytes;
        std::vector<ReadFile> files;
        std::vector<std::pair<Span, Span>> spans;
        // Made in place: a sort key cannot be moved, only copied.
        std::vector<std::optional<QCollatorSortKey>> keys;
        QFuture<void> decoded;
    };

    Span take(const StoredRow &row, int field, QString &text)
    {
        const std::optional<QByteArrayView> bytes = row.utf8(field);
        if (!bytes) {
            text = row.text(field);
            return {};
        }
        const Span span{m_open->bytes.size(), bytes->size()};
        m_open->bytes.append(*bytes);
        return span;
    }
    void launch()
    {
        Slice *slice = std::exchange(m_open, nullptr);
        slice->decoded = QtConcurrent::run(&snapshotPool(), [slice, stopped = m_stopped] {
            if (stopped())
                return;
            const auto decode = [slice](const Span &span, QString &text) {
                if (span.size >= 0)
                    text = QString::fromUtf8(slice->bytes.constData() + span.at, span.size);
            };
            // Collation alone is case-sensitive in some locales (the C locale
            // compares code points), so names are folded before they are collated.
            const QCollator collator = fileNameCollator();
            slice->keys.resize(slice->files.size());
            for (std::size_t i = 0; i < slice->files.size(); ++i) {
                ReadFile &file = slice->files[i];
                decode(slice->spans[i].first, file.name);
                decode(slice->spans[i].second, file.url);
                file.lowerName = file.name.toLower();
                if (file.project >= 0)
                    slice->keys[i] = collator.sortKey(file.lowerName);
            }
            slice->bytes = QByteArray();
        });
    }
    void wait()
    {
        for (const auto &slice : m_slices)
            slice->decoded.waitForFinished();
    }

    std::function<bool()> m_stopped;
    std::vector<std::unique_ptr<Slice>> m_slices;
    Slice *m_open = nullptr;
};

// Each project's files, sorted by name as the sheet lists them.
class ProjectSorter
{
public:
    ProjectSorter(const std::vector<ReadFile *> &files, const FileSlices &slices, QList<CachedProject> &projects)
        : m_files(files), m_slices(slices), m_projects(projects.data()), m_order(std::size_t(projects.size()))
    {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i]->project >= 0)
                m_order[std::size_t(files[i]->project)].push_back(i);
        }
    }
    qsizetype count() const { return qsizetype(m_order.size()); }
    // One project's list; projects apart may be sorted at once.
    void sort(qsizetype place)
    {
        std::vector<std::size_t> &indexes = m_order[std::size_t(place)];
        // Equal names keep the store's order.
        std::stable_sort(indexes.begin(), indexes.end(), [this](std::size_t a, std::size_t b) {
            return m_slices.keyOf(a).compare(m_slices.keyOf(b)) < 0;
        });
        const QString entity = ProjectFile::schema().name;
        QList<CachedFile> &sorted = m_projects[place].files;
        sorted.reserve(qsizetype(indexes.size()));
        for (const std::size_t index : indexes) {
            const ReadFile &file = *m_files[index];
            sorted.append({PersistentIdentifier(entity, file.row), file.name, file.url, file.lowerName});
        }
    }

private:
    const std::vector<ReadFile *> &m_files;
    const FileSlices &m_slices;
    CachedProject *m_projects;
    std::vector<std::vector<std::size_t>> m_order;
};

// Each tag's files, as the tag lists them: the links of one tag are next to
// one another.
class TagFiller
{
public:
    TagFiller(const std::vector<ReadFile *> &files, const QList<StoredLink> &links, QList<CachedTag> &tags)
        : m_files(files), m_links(links), m_tags(tags.data()), m_count(tags.size())
    {
        if (files.empty())
            return;
        // The files come in ascending rows, and a store's rows are mostly
        // dense: a table over their span finds each link's file at once,
        // where a search through fifty thousand rows misses the cache at
        // nearly every step. A sparse span is searched.
        m_firstRow = files.front()->row;
        const qint64 span = files.back()->row - m_firstRow + 1;
        if (span <= 4 * qint64(files.size()) + 4096) {
            m_places.assign(std::size_t(span), -1);
            for (std::size_t i = 0; i < files.size(); ++i)
                m_places[std::size_t(files[i]->row - m_firstRow)] = qint32(i);
        } else {
            m_rows.reserve(files.size());
            for (const ReadFile *file : files)
                m_rows.push_back(file->row);
        }
    }
    qsizetype count() const { return m_count; }
    // One tag's lists; tags apart may be filled at once.
    void fill(qsizetype place)
    {
        CachedTag &entry = m_tags[place];
        const auto [first, last] = std::equal_range(m_links.cbegin(), m_links.cend(), StoredLink{entry.id.row(), 0},
                                                    [](const StoredLink &a, const StoredLink &b) { return a.row < b.row; });
        entry.fileIds.reserve(last - first);
        entry.fileNames.reserve(last - first);
        entry.lowerFileNames.reserve(last - first);
        const QString entity = ProjectFile::schema().name;
        for (auto link = first; link != last; ++link) {
            const qsizetype at = placeOf(link->otherRow);
            // A file stored since the files were read is not listed, as in a project.
            if (at < 0)
                continue;
            const ReadFile &file = *m_files[std::size_t(at)];
            entry.fileIds.append(PersistentIdentifier(entity, file.row));
            entry.fileNames.append(file.name);
            entry.lowerFileNames.append(file.lowerName);
        }
    }

private:
    // The file's place among those read; -1 for a row not read.
    qsizetype placeOf(qint64 row) const
    {
        if (!m_places.empty()) {
            const qint64 offset = row - m_firstRow;
            return offset >= 0 && offset < qint64(m_places.size()) ? m_places[std::size_t(offset)] : -1;
        }
        const auto found = std::lower_bound(m_rows.cbegin(), m_rows.cend(), row);
        return found != m_rows.cend() && *found == row ? found - m_rows.cbegin() : -1;
    }

    const std::vector<ReadFile *> &m_files;
    const QList<StoredLink> &m_links;
    CachedTag *m_tags;
    qsizetype m_count;
    qint64 m_firstRow = 0;
    std::vector<qint32> m_places;   // by row less the first: the place among the files, or -1
    std::vector<qint64> m_rows;     // the files' rows, where their span is sparse
};

// The projects' lists and the tags' on the snapshot's pool, a job for each,
// the projects' sorts first as the longest.
void arrange(const std::vector<ReadFile *> &files, const FileSlices &slices, const QList<StoredLink> &links,
             CacheSnapshot &snapshot)
{
    ProjectSorter projects(files, slices, snapshot.projects);
    TagFiller tags(files, links, snapshot.tags);
    std::vector<qsizetype> jobs(std::size_t(projects.count() + tags.count()));
    std::iota(jobs.begin(), jobs.end(), qsizetype(0));
    QtConcurrent::blockingMap(&snapshotPool(), jobs, [&](qsizetype job) {
        if (job < projects.count())
            projects.sort(job);
        else
            tags.fill(job - projects.count());
    });
}

// Each file's sort key, for the project's list as the whole read sorts it.
void sortByName(std::vector<CachedFile> &files, QList<CachedFile> &sorted)
{
    const QCollator collator = fileNameCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(files.size());
    for (const CachedFile &file : files)
        keys.push_back(collator.sortKey(file.lowerName));
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a].compare(keys[b]) < 0; });
    sorted.reserve(qsizetype(files.size()));
    for (const std::size_t index : order)
        sorted.append(std::move(files[index]));
}

// The first screens' part of the snapshot: the projects read, the files of
// those from the top until the screens are full, each project's through the
// store's index on its files' parent, and the tags without their files.
// Nothing when the screens hold every project: the whole read is as soon.
std::optional<CacheSnapshot> readFirstScreen(ModelContext &context, const QList<CachedProject> &projects,
                                             const CacheFirstScreen &screen, const std::function<bool()> &goOn)
{
    if (screen.rows <= 0)
        return std::nullopt;
    CacheSnapshot part;
    part.projects = projects;
    const QString entity = ProjectFile::schema().name;
    const auto opens = [&screen](const CachedProject &project) {
        return screen.allExpanded || screen.expanded.contains(project.id)
               || (!screen.activeProjectURL.isEmpty() && project.urlString == screen.activeProjectURL);
    };
    qsizetype rows = 1;   // the projects' header
    qsizetype place = 0;
    bool going = true;
    for (; place < part.projects.size() && rows < screen.rows && going; ++place) {
        CachedProject &project = part.projects[place];
        std::vector<CachedFile> files;
        context.readRows(ProjectFile::schema(), {QStringLiteral("fileName"), QStringLiteral("urlString")},
                         QStringLiteral("parent"), {project.id.row()}, [&](const StoredRow &row) {
                             CachedFile file{PersistentIdentifier(entity, row.row()), row.text(0), row.text(1), {}};
                             file.lowerName = file.fileName.toLower();
                             files.push_back(std::move(file));
                             return going = goOn();
                         });
        part.fileCount += qsizetype(files.size());
        rows += 1 + (opens(project) ? std::max<qsizetype>(qsizetype(files.size()), 1) : 0);
        sortByName(files, project.files);
    }
    if (place == part.projects.size() || !going)
        return std::nullopt;
    part.projectsWithFiles = place;
    readTagNames(context, part.tags, [] { return true; });
    return part;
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

QThreadPool &CacheSnapshot::pool()
{
    return snapshotPool();
}

void CacheSnapshot::dispose(CacheSnapshot snapshot)
{
    if (snapshot.projects.isEmpty() && snapshot.tags.isEmpty())
        return;
    auto held = std::make_shared<CacheSnapshot>(std::move(snapshot));
    snapshotPool().start([held = std::move(held)]() mutable { held.reset(); });
}

CacheSnapshot CacheSnapshot::read(ModelContainer &container)
{
    ModelContext context(container);
    context.setAutosaveEnabled(false);
    return read(context);
}

CacheSnapshot CacheSnapshot::read(ModelContext &context, const std::atomic<bool> *cancelled,
                                  const CacheFirstScreen *firstScreen,
                                  const std::function<void(CacheSnapshot)> &firstScreenRead)
{
    // Plain values straight from the store's rows: no record object and no
    // QVariant per value, so a cache of fifty thousand files costs a few
    // reads, not fifty thousand objects.
    CacheSnapshot snapshot;
    qsizetype rowsRead = 0;
    // Between rows, now and then: a read nobody waits for stops soon.
    const auto goOn = [cancelled, &rowsRead] {
        return !cancelled || (++rowsRead & 1023) != 0 || !cancelled->load(std::memory_order_relaxed);
    };
    const std::function<bool()> stopped = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };

    QHash<qint64, qsizetype> projectAt;   // by row: place in the snapshot's list
    try {
        context.readRows(Project::schema(), {QStringLiteral("title"), QStringLiteral("urlString")},
                         [&](const StoredRow &row) {
                             const QString title = row.text(0);
                             const QString url = row.text(1);
                             projectAt.insert(row.row(), snapshot.projects.size());
                             snapshot.projects.append({PersistentIdentifier(Project::schema().name, row.row()), title,
                                                       url, title.toLower(), url.toLower(), {}});
                             return goOn();
                         });
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch Projects error: ") + describe(error));
        snapshot.projects.clear();
        projectAt.clear();
    }
    if (stopped())
        return snapshot;

    // The screens the sheet opens on come first, while the rest is read.
    if (firstScreen && firstScreenRead && !snapshot.projects.isEmpty()) {
        std::optional<CacheSnapshot> part;
        try {
            part = readFirstScreen(context, snapshot.projects, *firstScreen, goOn);
        } catch (const std::exception &) {
            // The whole read below meets the same failure and reports it.
        }
        if (stopped())
            return snapshot;
        if (part)
            firstScreenRead(std::move(*part));
    }

    // Every file once, in the store's order (by row), which is the order of
    // each project's list before it is sorted by name.
    FileSlices slices(stopped);
    try {
        context.readRows(ProjectFile::schema(),
                         {QStringLiteral("fileName"), QStringLiteral("urlString"), QStringLiteral("parent")},
                         [&](const StoredRow &row) {
                             const qint64 parent = row.reference(2);
                             qsizetype project = noParent;
                             if (parent > 0) {
                                 // A project stored since its fetch is not listed, nor its files.
                                 const auto at = projectAt.constFind(parent);
                                 project = at == projectAt.cend() ? unlistedParent : *at;
                             }
                             slices.add(row, project);
                             return goOn();
                         });
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch ProjectFile error: ") + describe(error));
        slices.clear();
    }
    if (stopped())
        return snapshot;

    // The tags are read while the files' names are worked out.
    QList<StoredLink> links;   // by tag, then file: the order of each tag's list
    try {
        readTagNames(context, snapshot.tags, goOn);
        if (!snapshot.tags.isEmpty() && !stopped())
            readLinks(context, links, goOn);
    } catch (const std::exception &error) {
        snapshot.errors.append(QStringLiteral("SwiftData fetch FileTag error: ") + describe(error));
        snapshot.tags.clear();
        links.clear();
    }

    const std::vector<ReadFile *> files = slices.finish();
    if (stopped())
        return snapshot;
    snapshot.fileCount = std::count_if(files.cbegin(), files.cend(),
                                       [](const ReadFile *file) { return file->project != unlistedParent; });
    arrange(files, slices, links, snapshot);
    slices.clearElsewhere();
    return snapshot;
}

} // namespace doveraz
