#include "Doveraz/Cache/CacheFilter.h"

#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"

#include <QCollator>

#include <algorithm>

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
    const QCollator collator = nameCollator();

    m_projects.reserve(projects.size());
    for (Project *project : projects) {
        ProjectEntry entry{project, project->title().toLower(), project->urlString().toLower(), {}};
        const QList<ProjectFile *> files = project->files();
        // Sort keys once per file rather than a collation per comparison.
        QList<std::pair<QCollatorSortKey, int>> keys;
        keys.reserve(files.size());
        for (int i = 0; i < files.size(); ++i)
            keys.append({collator.sortKey(files[i]->fileName().toLower()), i});
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
        entry.sortedFiles.reserve(files.size());
        for (const auto &key : keys) {
            ProjectFile *file = files[key.second];
            entry.sortedFiles.append({file, file->persistentModelID(), file->fileName().toLower()});
        }
        m_projects.append(std::move(entry));
    }
    prepareTags(tags);
    recompute();
}

void CacheFilter::setTags(const QList<FileTag *> &tags)
{
    prepareTags(tags);
    recompute();
}

void CacheFilter::prepareTags(const QList<FileTag *> &tags)
{
    m_tags = tags;
    m_tagEntries.clear();
    m_tagsByFile.clear();
    m_tagEntries.reserve(tags.size());
    for (FileTag *tag : tags) {
        TagEntry entry{tag, tag->persistentModelID(), tag->name().toLower(), {}, {}};
        for (ProjectFile *file : tag->files()) {
            const PersistentIdentifier id = file->persistentModelID();
            entry.fileIds.append(id);
            entry.lowerFileNames.append(file->fileName().toLower());
            QList<FileTag *> &forFile = m_tagsByFile[id];
            // A file listed twice under one tag still carries the tag once.
            if (forFile.isEmpty() || forFile.last() != tag)
                forFile.append(tag);
        }
        m_tagEntries.append(std::move(entry));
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
    m_filteredProjects.clear();
    m_filteredFiles.clear();
    m_filteredTags.clear();

    const QString &q = m_query;
    const bool filtering = isFiltering();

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
