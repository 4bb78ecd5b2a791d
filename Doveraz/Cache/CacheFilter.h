#pragma once

#include "Platform/Persistence/PersistentIdentifier.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace doveraz {

class FileTag;
class Project;
class ProjectFile;

// The cache sheet's search and tag filter over its loaded lists, apart from
// any widget. setData() prepares what does not depend on the query (lower-cased
// names, each project's files sorted by name, the file-to-tags map); setQuery()
// works out every result once, so the views only read them.
//
// Records are told apart by persistent identifier. Matching is a
// case-insensitive substring test against the trimmed query; a blank query is
// no query.
class CacheFilter
{
public:
    // The query every rule starts from: trimmed, lower-cased.
    static QString normalizedQuery(const QString &searchText);
    // Sorts tags by name, case-insensitively in the user's collation; equal
    // names keep their order.
    static void sortTagsByName(QList<FileTag *> &tags);

    void setData(const QList<Project *> &projects, const QList<FileTag *> &tags);
    // Only the tags or their files changed (a new tag, an attach, a detach):
    // the projects' sorted file lists stay as they are, and only the tags
    // whose files or name differ from those seen last are read again.
    void setTags(const QList<FileTag *> &tags);
    void setQuery(const QString &searchText, const QSet<PersistentIdentifier> &selectedTagIDs);

    const QString &query() const { return m_query; }
    bool isFiltering() const { return !m_query.isEmpty() || !m_selected.isEmpty(); }

    const QList<Project *> &filteredProjects() const { return m_filteredProjects; }
    // The project's files that pass, sorted by name; all of them, sorted, when
    // nothing filters. Empty for a project that was not in the data.
    QList<ProjectFile *> filteredFiles(const Project *project) const;
    const QList<FileTag *> &filteredTags() const { return m_filteredTags; }
    // The loaded tags, in list order, whose files hold this file.
    QList<FileTag *> tagsForFile(const ProjectFile *file) const;

private:
    struct FileEntry
    {
        ProjectFile *file;
        PersistentIdentifier id;
        QString lowerName;
    };
    struct ProjectEntry
    {
        Project *project;
        QString lowerTitle;
        QString lowerUrl;
        QList<FileEntry> sortedFiles;
    };
    struct TagEntry
    {
        FileTag *tag;
        PersistentIdentifier id;
        QString lowerName;
        QString name;
        QList<ProjectFile *> files;   // as read last, to tell an edit
        QList<PersistentIdentifier> fileIds;
        QStringList lowerFileNames;
    };

    void prepareTags(const QList<FileTag *> &tags);
    TagEntry readTag(FileTag *tag) const;
    // Lists entry's tag, at its place in the loaded list, for each of its files.
    void linkFiles(const TagEntry &entry, int index);
    void unlinkFiles(const TagEntry &entry);
    void recompute();

    QList<ProjectEntry> m_projects;
    QList<FileTag *> m_tags;
    QList<TagEntry> m_tagEntries;
    QHash<PersistentIdentifier, QList<FileTag *>> m_tagsByFile;
    QHash<const FileTag *, int> m_tagIndex;
    // The results hold every project and file unfiltered, as the data stands.
    bool m_unfilteredCurrent = false;

    QString m_query;
    QSet<PersistentIdentifier> m_selected;
    QList<Project *> m_filteredProjects;
    QHash<const Project *, QList<ProjectFile *>> m_filteredFiles;
    QList<FileTag *> m_filteredTags;
};

} // namespace doveraz
