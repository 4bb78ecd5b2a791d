#include "Doveraz/Cache/CacheFilter.h"

#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"

#include <QCollator>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <vector>

namespace doveraz {

QString CacheFilter::normalizedQuery(const QString &searchText)
{
    return searchText.trimmed().toLower();
}

namespace {

// Collation alone is case-sensitive in some locales (the C locale compares
// code points), so names are folded before they are collated.
QCollator nameCollator()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

void CacheFilter::sortTagsByName(QList<FileTag *> &tags)
{
    const QCollator collator = nameCollator();
    QList<std::pair<QCollatorSortKey, FileTag *>> keys;
    keys.reserve(tags.size());
    for (FileTag *tag : tags)
        keys.append({collator.sortKey(tag->name().toLower()), tag});
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    for (int i = 0; i < keys.size(); ++i)
        tags[i] = keys[i].second;
}

void CacheFilter::setData(const QList<Project *> &projects, const QList<FileTag *> &tags)
{
    m_projects.clear();
    m_unfilteredCurrent = false;
    const QCollator collator = nameCollator();

    // Every file of every project in one run, so that folding and sort keys
    // (most of the cost of a large cache) are made in slices on the pool's
    // threads; the records themselves are read here only.
    QList<QList<ProjectFile *>> filesOf;
    filesOf.reserve(projects.size());
    QStringList names;
    for (Project *project : projects) {
        filesOf.append(project->files());
        for (const ProjectFile *file : std::as_const(filesOf.last()))
            names.append(file->fileName());
    }
    constexpr qsizetype slice = 4096;
    struct Slice
    {
        qsizetype begin;
        qsizetype end;
        QStringList lower;
        QList<QCollatorSortKey> keys;
    };
    std::vector<Slice> slices;
    for (qsizetype begin = 0; begin < names.size(); begin += slice)
        slices.push_back({begin, std::min(begin + slice, names.size()), {}, {}});
    // A pool of its own: the shared one may be busy with long jobs (an index
    // build, git), and the sheet must not wait behind them.
    static QThreadPool *pool = [] {
        auto *own = new QThreadPool;
        own->setObjectName(QStringLiteral("cache filter"));
        own->setExpiryTimeout(10000);
        return own;
    }();
    QtConcurrent::blockingMap(pool, slices, [&names, &collator](Slice &part) {
        const QCollator own = collator;
        part.lower.reserve(part.end - part.begin);
        part.keys.reserve(part.end - part.begin);
        for (qsizetype i = part.begin; i < part.end; ++i) {
            part.lower.append(names[i].toLower());
            part.keys.append(own.sortKey(part.lower.last()));
        }
    });
    const auto lowerName = [&slices](qsizetype i) -> const QString & { return slices[i / slice].lower[i % slice]; };
    const auto sortKey = [&slices](qsizetype i) -> const QCollatorSortKey & { return slices[i / slice].keys[i % slice]; };

    m_projects.reserve(projects.size());
    qsizetype first = 0;
    for (int p = 0; p < projects.size(); ++p) {
        Project *project = projects[p];
        ProjectEntry entry{project, project->title().toLower(), project->urlString().toLower(), {}};
        const QList<ProjectFile *> &files = filesOf[p];
        QList<qsizetype> order(files.size());
        for (qsizetype i = 0; i < files.size(); ++i)
            order[i] = first + i;
        std::stable_sort(order.begin(), order.end(),
                         [&sortKey](qsizetype a, qsizetype b) { return sortKey(a).compare(sortKey(b)) < 0; });
        entry.sortedFiles.reserve(files.size());
        for (const qsizetype index : std::as_const(order)) {
            ProjectFile *file = files[index - first];
            entry.sortedFiles.append({file, file->persistentModelID(), lowerName(index)});
        }
        first += files.size();
        m_projects.append(std::move(entry));
    }
    prepareTags(tags);
    recompute();
}

void CacheFilter::setTags(const QList<FileTag *> &tags)
{
    // The loaded tags keep their places, new ones come at the end (an
    // attach, a detach, a tag made): only the tags that changed are read.
    // Any other change reads them all.
    if (tags.size() < m_tags.size() || tags.mid(0, m_tags.size()) != m_tags) {
        prepareTags(tags);
        recompute();
        return;
    }
    for (int i = 0; i < m_tagEntries.size(); ++i) {
        FileTag *tag = tags[i];
        TagEntry &entry = m_tagEntries[i];
        if (tag->files() == entry.files && tag->name() == entry.name)
            continue;
        unlinkFiles(entry);
        entry = readTag(tag);
        linkFiles(entry, i);
    }
    for (qsizetype i = m_tags.size(); i < tags.size(); ++i) {
        m_tagIndex.insert(tags[i], int(i));
        m_tagEntries.append(readTag(tags[i]));
        linkFiles(m_tagEntries.last(), int(i));
    }
    m_tags = tags;
    recompute();
}

CacheFilter::TagEntry CacheFilter::readTag(FileTag *tag) const
{
    TagEntry entry{tag, tag->persistentModelID(), tag->name().toLower(), tag->name(), tag->files(), {}, {}};
    entry.fileIds.reserve(entry.files.size());
    entry.lowerFileNames.reserve(entry.files.size());
    for (const ProjectFile *file : std::as_const(entry.files)) {
        entry.fileIds.append(file->persistentModelID());
        entry.lowerFileNames.append(file->fileName().toLower());
    }
    return entry;
}

void CacheFilter::linkFiles(const TagEntry &entry, int index)
{
    for (const PersistentIdentifier &id : entry.fileIds) {
        QList<FileTag *> &forFile = m_tagsByFile[id];
        // In the order of the loaded list; a file listed twice under one tag
        // still carries the tag once.
        auto place = std::lower_bound(forFile.begin(), forFile.end(), index,
                                      [this](const FileTag *tag, int at) { return m_tagIndex.value(tag) < at; });
        if (place == forFile.end() || *place != entry.tag)
            forFile.insert(place, entry.tag);
    }
}

void CacheFilter::unlinkFiles(const TagEntry &entry)
{
    for (const PersistentIdentifier &id : entry.fileIds) {
        const auto found = m_tagsByFile.find(id);
        if (found == m_tagsByFile.end())
            continue;
        found->removeAll(entry.tag);
        if (found->isEmpty())
            m_tagsByFile.erase(found);
    }
}

void CacheFilter::prepareTags(const QList<FileTag *> &tags)
{
    m_tags = tags;
    m_tagEntries.clear();
    m_tagsByFile.clear();
    m_tagIndex.clear();
    m_tagEntries.reserve(tags.size());
    for (int i = 0; i < tags.size(); ++i) {
        m_tagIndex.insert(tags[i], i);
        m_tagEntries.append(readTag(tags[i]));
        // Tags come in list order: each file's list grows at its end.
        FileTag *tag = tags[i];
        for (const PersistentIdentifier &id : std::as_const(m_tagEntries.last().fileIds)) {
            QList<FileTag *> &forFile = m_tagsByFile[id];
            if (forFile.isEmpty() || forFile.last() != tag)
                forFile.append(tag);
        }
    }
}

void CacheFilter::setQuery(const QString &searchText, const QSet<PersistentIdentifier> &selectedTagIDs)
{
    m_query = normalizedQuery(searchText);
    m_selected = selectedTagIDs;
    recompute();
}

QList<ProjectFile *> CacheFilter::filteredFiles(const Project *project) const
{
    return m_filteredFiles.value(project);
}

QList<FileTag *> CacheFilter::tagsForFile(const ProjectFile *file) const
{
    return m_tagsByFile.value(file->persistentModelID());
}

void CacheFilter::recompute()
{
    const QString &q = m_query;
    const bool filtering = isFiltering();
    // Nothing filters and the projects' files are as they were: only the
    // tag list can differ.
    if (!filtering && m_unfilteredCurrent) {
        m_filteredTags = m_tags;
        return;
    }
    m_unfilteredCurrent = !filtering;
    m_filteredProjects.clear();
    m_filteredFiles.clear();
    m_filteredTags.clear();

    // Files that a tag whose name holds the query lists, and files that carry
    // a selected tag (of the loaded list): each worked out once per query.
    QSet<PersistentIdentifier> taggedByQuery;
    QSet<PersistentIdentifier> carryingSelected;
    for (const TagEntry &tag : m_tagEntries) {
        if (!q.isEmpty() && tag.lowerName.contains(q))
            taggedByQuery.unite(QSet<PersistentIdentifier>(tag.fileIds.begin(), tag.fileIds.end()));
        if (m_selected.contains(tag.id))
            carryingSelected.unite(QSet<PersistentIdentifier>(tag.fileIds.begin(), tag.fileIds.end()));
    }

    for (const ProjectEntry &project : m_projects) {
        QList<ProjectFile *> files;
        files.reserve(filtering ? 0 : project.sortedFiles.size());
        for (const FileEntry &file : project.sortedFiles) {
            if (filtering) {
                const bool matchesSearch = q.isEmpty() || file.lowerName.contains(q) || taggedByQuery.contains(file.id);
                const bool matchesTagFilter = m_selected.isEmpty() || carryingSelected.contains(file.id);
                if (!matchesSearch || !matchesTagFilter)
                    continue;
            }
            files.append(file.file);
        }
        const bool listed = !filtering
                            || (!q.isEmpty() && (project.lowerTitle.contains(q) || project.lowerUrl.contains(q)))
                            || !files.isEmpty();
        if (listed)
            m_filteredProjects.append(project.project);
        m_filteredFiles.insert(project.project, std::move(files));
    }

    if (q.isEmpty()) {
        m_filteredTags = m_tags;
    } else {
        for (const TagEntry &tag : m_tagEntries) {
            const bool matches = tag.lowerName.contains(q)
                                 || std::any_of(tag.lowerFileNames.begin(), tag.lowerFileNames.end(),
                                                [&q](const QString &name) { return name.contains(q); });
            if (matches)
                m_filteredTags.append(tag.tag);
        }
    }
}

} // namespace doveraz
