#pragma once

#include "Doveraz/Tickets/Create/AgileTicketGeneratorMode.h"
#include "Doveraz/Tickets/Create/TagGroup.h"
#include "Platform/Persistence/PersistentIdentifier.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

namespace doveraz {

class FileTag;
class ModelActor;
class ModelContext;
class Project;

// What a load needs of the store besides the tag records: the current
// project's files and, per tag (by row), which of them it carries, as plain
// rows in ascending order and ids. Read on a worker without a record object (read), or through
// records (of) when the window's context holds changes the store lacks.
struct AgileTicketGeneratorTagFiles
{
    QSet<PersistentIdentifier> projectFileIDs;
    int projectTagCount = 0;
    QHash<qint64, QList<qint64>> tagFiles;
    // The read failed: what went wrong.
    std::optional<QString> error;

    // Stops early, incomplete, once cancelled is set. With a partner, the
    // links of the upper half of the project's files are read on its thread
    // at the same time.
    static AgileTicketGeneratorTagFiles read(ModelContext &context, qint64 projectRow,
                                             const std::atomic<bool> *cancelled, ModelActor *partner = nullptr);
    static AgileTicketGeneratorTagFiles of(ModelContext *context, Project *project);
};

// What the generator sheet offers and what the user picked in it, without a
// widget: the current project's tags that carry its own files (sorted by
// name), the Single Tag selection and the Tag Groups, with the counts shown
// beside them. A load keeps the groups and drops from the selection the tags
// no longer listed.
class AgileTicketGeneratorSelection
{
public:
    AgileTicketGeneratorSelection();

    // Reads the projects and tags through context, in two steps, for a read
    // of the tag files in between: the projects and the current one (without
    // a root the first project stands in; with one only its own project will
    // do), then the tags with what was read.
    Project *beginLoad(ModelContext *context, const std::optional<QUrl> &projectRootURL);
    void finishLoad(ModelContext *context, const AgileTicketGeneratorTagFiles &tagFiles);

    std::optional<QUrl> projectRootURL() const { return m_projectRootURL; }
    Project *currentProject() const { return m_currentProject; }
    const QList<Project *> &projects() const { return m_projects; }
    const QList<FileTag *> &tags() const { return m_tags; }
    const QList<FileTag *> &sortedTags() const { return m_sortedTags; }
    const QSet<PersistentIdentifier> &projectFileIDs() const { return m_projectFileIDs; }
    bool isLoading() const { return m_isLoading; }

    AgileTicketGeneratorMode mode() const { return m_mode; }
    void setMode(AgileTicketGeneratorMode mode) { m_mode = mode; }

    const QSet<PersistentIdentifier> &selectedTagIDs() const { return m_selectedTagIDs; }
    void setSelected(const PersistentIdentifier &id, bool selected);
    void setSelection(const QSet<PersistentIdentifier> &ids);

    const QList<TagGroup> &groups() const { return m_groups; }
    void addGroup();
    // Index of the group removed, or -1: the last group stays.
    int removeGroup(const QUuid &id);
    // Index of the group changed, or -1 for an unknown group.
    int setGroupTag(const QUuid &groupId, const PersistentIdentifier &id, bool member);
    int setGroupTags(const QUuid &groupId, const QSet<PersistentIdentifier> &ids);
    int groupIndex(const QUuid &id) const;

    // The project's files of a listed tag.
    int fileCount(const FileTag *tag) const;
    // The project's files carried by every tag of the group.
    int groupFileCount(const TagGroup &group) const;
    // groupFileCount of the group at index, kept since its last change.
    int groupFileCountAt(int index) const { return m_groupFileCounts.value(index); }
    int readyCount() const;
    bool isGenerateDisabled() const;

    QSet<PersistentIdentifier> sortedTagIDs() const;
    QList<FileTag *> sortedTagsIn(const QSet<PersistentIdentifier> &ids) const;
    // The tag lists to generate from in the current mode: each group's listed
    // tags, or the first selected tag in name order. Empty when there is none.
    QList<QList<FileTag *>> tagLists() const;

private:
    // What a load learns of one listed tag, so that no count walks the files again.
    struct TagEntry
    {
        FileTag *tag = nullptr;
        // The project's files it carries, by row, ascending.
        QList<qint64> projectFiles;
    };

    std::optional<QUrl> m_projectRootURL;
    QList<Project *> m_projects;
    QPointer<Project> m_currentProject;
    QList<FileTag *> m_tags;
    QList<FileTag *> m_sortedTags;
    QSet<PersistentIdentifier> m_projectFileIDs;
    QHash<PersistentIdentifier, TagEntry> m_tagEntries;
    bool m_isLoading = false;

    AgileTicketGeneratorMode m_mode = AgileTicketGeneratorMode::singleTag;
    QSet<PersistentIdentifier> m_selectedTagIDs;
    QList<TagGroup> m_groups;
    QList<int> m_groupFileCounts;
};

} // namespace doveraz
