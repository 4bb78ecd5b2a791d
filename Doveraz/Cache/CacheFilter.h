#pragma once

#include "Doveraz/Cache/CacheSnapshot.h"
#include "Platform/Persistence/PersistentIdentifier.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace doveraz {

class FileTag;

// The cache sheet's search and tag filter over a snapshot of the store, apart
// from any widget. setData() takes the snapshot (names already folded, files
// sorted) and the sheet's tag objects; setQuery() works out every result once,
// so the views only read them. No record's relationships are read here: a tag's
// files are the snapshot's, kept up to date by setFileTags() as the sheet's
// cards attach and detach.
//
// Files are told apart by persistent identifier, tags by their objects.
// Matching is a case-insensitive substring test against the trimmed query; a
// blank query is no query.
class CacheFilter
{
public:
    // The query every rule starts from: trimmed, lower-cased.
    static QString normalizedQuery(const QString &searchText);
    // Sorts tags by name, case-insensitively in the user's collation; equal
    // names keep their order.
    static void sortTagsByName(QList<FileTag *> &tags);

    // tags: the loaded tag list. A tag of the snapshot (by identifier) takes
    // its files from there; any other is read from its record. Returns the
    // snapshot held before, for the caller to let go of where it likes: a
    // large one takes a while to free.
    CacheSnapshot setData(CacheSnapshot snapshot, const QList<FileTag *> &tags);
    // The tag list changed (a tag made, the list reordered or cut) or a name
    // did: tags seen before keep their files, only new ones are read.
    void setTags(const QList<FileTag *> &tags);
    // The file now carries exactly these of the loaded tags.
    void setFileTags(const PersistentIdentifier &file, const QList<FileTag *> &tags);
    void setQuery(const QString &searchText, const QSet<PersistentIdentifier> &selectedTagIDs);

    const QString &query() const { return m_query; }
    bool isFiltering() const { return !m_query.isEmpty() || !m_selected.isEmpty(); }

    const QList<CachedProject> &projects() const { return m_snapshot.projects; }
    // The loaded tags, in list order.
    const QList<FileTag *> &tags() const { return m_tags; }
    qsizetype fileCount() const { return m_snapshot.fileCount; }
    // The data is a first screen's part: the projects from this place on
    // have no files yet. -1 for a whole read.
    qsizetype projectsWithFiles() const { return m_snapshot.projectsWithFiles; }
    const QList<const CachedProject *> &filteredProjects() const { return m_filteredProjects; }
    // The project's files that pass, sorted by name; all of them, sorted, when
    // nothing filters. Empty for a project that is not in the data.
    QList<const CachedFile *> filteredFiles(const CachedProject *project) const;
    const QList<FileTag *> &filteredTags() const { return m_filteredTags; }
    // The loaded tags, in list order, whose files hold this file.
    QList<FileTag *> tagsForFile(const PersistentIdentifier &file) const;
    // The names of a loaded tag's files, as the tag lists them.
    QStringList fileNamesOf(const FileTag *tag) const;

private:
    void recompute();

    CacheSnapshot m_snapshot;
    QList<FileTag *> m_tags;
    // What the filter knows of each loaded tag; a few hundred at most.
    QHash<const FileTag *, CachedTag> m_tagEntries;
    // The results hold every project and file unfiltered, as the data stands.
    bool m_unfilteredCurrent = false;
    // The results are those of m_resultsQuery and m_resultsSelected over the
    // data as it stands: a longer query with the same selection can only
    // narrow them, so only what passed is looked at again.
    bool m_narrowable = false;
    QString m_resultsQuery;
    QSet<PersistentIdentifier> m_resultsSelected;

    QString m_query;
    QSet<PersistentIdentifier> m_selected;
    QList<const CachedProject *> m_filteredProjects;
    QHash<const CachedProject *, QList<const CachedFile *>> m_filteredFiles;
    QList<FileTag *> m_filteredTags;
};

} // namespace doveraz
