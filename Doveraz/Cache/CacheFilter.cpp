#include "Doveraz/Cache/CacheFilter.h"

#include "Doveraz/Model/FileTag.h"

#include <QCollator>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <numeric>
#include <string>

namespace doveraz {

namespace {

// Fewer files than this are tested on the calling thread alone: handing them
// out would cost about what testing them does.
constexpr qsizetype filesWorthSharing = 8192;

// Whether the folded name holds the folded query. Names are short and there
// are tens of thousands of them: a plain scan for the query's first letter
// beats the general search, which sets itself up again for every name.
bool holds(QStringView name, QStringView query)
{
    const qsizetype length = query.size();
    if (length <= 1)
        return length == 0 || name.contains(query.front());
    if (name.size() < length)
        return false;
    const char16_t *at = name.utf16();
    const char16_t *last = at + (name.size() - length);
    const char16_t *rest = query.utf16() + 1;
    const char16_t first = query.front().unicode();
    for (; at <= last; ++at) {
        if (*at == first && std::char_traits<char16_t>::compare(at + 1, rest, size_t(length - 1)) == 0)
            return true;
    }
    return false;
}

} // namespace

QString CacheFilter::normalizedQuery(const QString &searchText)
{
    return searchText.trimmed().toLower();
}

void CacheFilter::sortTagsByName(QList<FileTag *> &tags)
{
    // Collation alone is case-sensitive in some locales (the C locale compares
    // code points), so names are folded before they are collated.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<std::pair<QCollatorSortKey, FileTag *>> keys;
    keys.reserve(tags.size());
    for (FileTag *tag : tags)
        keys.append({collator.sortKey(tag->name().toLower()), tag});
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    for (int i = 0; i < keys.size(); ++i)
        tags[i] = keys[i].second;
}

CacheSnapshot CacheFilter::setData(CacheSnapshot snapshot, const QList<FileTag *> &tags)
{
    std::swap(m_snapshot, snapshot);
    m_unfilteredCurrent = false;
    m_narrowable = false;
    QHash<PersistentIdentifier, const CachedTag *> stored;
    for (const CachedTag &tag : std::as_const(m_snapshot.tags))
        stored.insert(tag.id, &tag);
    m_tagEntries.clear();
    for (FileTag *tag : tags) {
        const CachedTag *found = stored.value(tag->persistentModelID());
        m_tagEntries.insert(tag, found ? *found : CachedTag::of(*tag));
    }
    m_tags = tags;
    recompute();
    return snapshot;
}

void CacheFilter::setTags(const QList<FileTag *> &tags)
{
    for (FileTag *tag : tags) {
        auto entry = m_tagEntries.find(tag);
        if (entry == m_tagEntries.end()) {
            m_tagEntries.insert(tag, CachedTag::of(*tag));
        } else if (entry->name != tag->name()) {
            entry->name = tag->name();
            entry->lowerName = entry->name.toLower();
        }
    }
    m_tags = tags;
    m_narrowable = false;
    recompute();
}

void CacheFilter::setFileTags(const PersistentIdentifier &file, const QList<FileTag *> &tags)
{
    QString name;
    bool named = false;
    for (FileTag *tag : std::as_const(m_tags)) {
        auto entry = m_tagEntries.find(tag);
        if (entry == m_tagEntries.end())
            continue;
        const bool carries = tags.contains(tag);
        const qsizetype at = entry->fileIds.indexOf(file);
        if (carries && at < 0) {
            if (!named) {
                // An edit is rare: one pass over the files finds the name.
                named = true;
                for (const CachedProject &project : std::as_const(m_snapshot.projects))
                    for (const CachedFile &cached : project.files)
                        if (cached.id == file)
                            name = cached.fileName;
            }
            entry->fileIds.append(file);
            entry->fileNames.append(name);
            entry->lowerFileNames.append(name.toLower());
        } else if (!carries && at >= 0) {
            for (qsizetype i = entry->fileIds.size() - 1; i >= at; --i) {
                if (entry->fileIds[i] != file)
                    continue;
                entry->fileIds.removeAt(i);
                entry->fileNames.removeAt(i);
                entry->lowerFileNames.removeAt(i);
            }
        }
    }
    m_narrowable = false;
    recompute();
}

void CacheFilter::setQuery(const QString &searchText, const QSet<PersistentIdentifier> &selectedTagIDs)
{
    m_query = normalizedQuery(searchText);
    m_selected = selectedTagIDs;
    recompute();
}

QList<const CachedFile *> CacheFilter::filteredFiles(const CachedProject *project) const
{
    return m_filteredFiles.value(project);
}

QList<FileTag *> CacheFilter::tagsForFile(const PersistentIdentifier &file) const
{
    QList<FileTag *> carried;
    for (FileTag *tag : m_tags) {
        const auto entry = m_tagEntries.constFind(tag);
        if (entry != m_tagEntries.cend() && entry->fileIds.contains(file) && !carried.contains(tag))
            carried.append(tag);
    }
    return carried;
}

QStringList CacheFilter::fileNamesOf(const FileTag *tag) const
{
    const auto entry = m_tagEntries.constFind(tag);
    return entry == m_tagEntries.cend() ? QStringList() : entry->fileNames;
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
    // Typing on narrows: the projects and files that passed the shorter
    // query are all that can pass this one.
    const bool narrowing = filtering && m_narrowable && m_selected == m_resultsSelected && q.startsWith(m_resultsQuery);
    const QList<const CachedProject *> candidates = narrowing ? m_filteredProjects : QList<const CachedProject *>();
    QHash<const CachedProject *, QList<const CachedFile *>> candidateFiles;
    if (narrowing)
        candidateFiles.swap(m_filteredFiles);
    m_narrowable = true;
    m_resultsQuery = q;
    m_resultsSelected = m_selected;
    m_filteredProjects.clear();
    m_filteredFiles.clear();
    m_filteredTags.clear();

    // Files that a tag whose name holds the query lists, and files that carry
    // a selected tag (of the loaded list): each worked out once per query.
    QSet<PersistentIdentifier> taggedByQuery;
    QSet<PersistentIdentifier> carryingSelected;
    for (const FileTag *tag : std::as_const(m_tags)) {
        const CachedTag &entry = m_tagEntries[tag];
        if (!q.isEmpty() && holds(entry.lowerName, q))
            taggedByQuery.unite(QSet<PersistentIdentifier>(entry.fileIds.begin(), entry.fileIds.end()));
        if (!m_selected.isEmpty() && m_selected.contains(tag->persistentModelID()))
            carryingSelected.unite(QSet<PersistentIdentifier>(entry.fileIds.begin(), entry.fileIds.end()));
    }

    const auto passes = [&](const CachedFile &file) {
        const bool matchesSearch = q.isEmpty() || holds(file.lowerName, q) || taggedByQuery.contains(file.id);
        const bool matchesTagFilter = m_selected.isEmpty() || carryingSelected.contains(file.id);
        return matchesSearch && matchesTagFilter;
    };
    const auto place = [&](const CachedProject &project, QList<const CachedFile *> files) {
        const bool listed = !filtering
                            || (!q.isEmpty() && (holds(project.lowerTitle, q) || holds(project.lowerUrl, q)))
                            || !files.isEmpty();
        if (listed)
            m_filteredProjects.append(&project);
        m_filteredFiles.insert(&project, std::move(files));
    };
    // The projects to look at, with the files of each that may pass; the
    // jobs below read them only.
    std::vector<const CachedProject *> looked;
    std::vector<QList<const CachedFile *>> from;
    qsizetype fileCount = 0;
    if (narrowing) {
        looked.assign(candidates.cbegin(), candidates.cend());
        from.reserve(looked.size());
        for (const CachedProject *project : looked) {
            from.push_back(candidateFiles.take(project));
            fileCount += from.back().size();
        }
    } else {
        looked.reserve(std::size_t(m_snapshot.projects.size()));
        for (const CachedProject &project : std::as_const(m_snapshot.projects))
            looked.push_back(&project);
        fileCount = m_snapshot.fileCount;
    }
    std::vector<QList<const CachedFile *>> passed(looked.size());
    const auto filterProject = [&](qsizetype i) {
        const CachedProject &project = *looked[std::size_t(i)];
        QList<const CachedFile *> &files = passed[std::size_t(i)];
        if (narrowing) {
            for (const CachedFile *file : std::as_const(from[std::size_t(i)]))
                if (passes(*file))
                    files.append(file);
        } else {
            files.reserve(filtering ? 0 : project.files.size());
            for (const CachedFile &file : project.files)
                if (!filtering || passes(file))
                    files.append(&file);
        }
    };
    // Tens of thousands of names are tested in the turn of a keystroke: the
    // projects are shared out over the snapshot's pool, the GUI thread
    // taking its part. Everything read there is read only.
    std::vector<qsizetype> jobs(passed.size());
    std::iota(jobs.begin(), jobs.end(), qsizetype(0));
    if (fileCount >= filesWorthSharing && looked.size() > 1)
        QtConcurrent::blockingMap(&CacheSnapshot::pool(), jobs, filterProject);
    else
        std::for_each(jobs.begin(), jobs.end(), filterProject);
    for (std::size_t i = 0; i < looked.size(); ++i)
        place(*looked[i], std::move(passed[i]));

    if (q.isEmpty()) {
        m_filteredTags = m_tags;
    } else {
        for (FileTag *tag : std::as_const(m_tags)) {
            const CachedTag &entry = m_tagEntries[tag];
            const bool matches = holds(entry.lowerName, q)
                                 || std::any_of(entry.lowerFileNames.begin(), entry.lowerFileNames.end(),
                                                [&q](const QString &name) { return holds(name, q); });
            if (matches)
                m_filteredTags.append(tag);
        }
    }
}

} // namespace doveraz
