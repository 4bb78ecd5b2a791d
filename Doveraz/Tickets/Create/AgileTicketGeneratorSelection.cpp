/*
 * Keeps the tags and tag groups picked for ticket generation and counts the project files behind
 * them. A load runs in three steps: beginLoad finds the project, AgileTicketGeneratorTagFiles
 * gathers file rows by tag row (read from stored rows, of from model objects), and finishLoad
 * joins that to the context's tags, prunes the selection and recounts the groups. Counts rest on
 * each tag's file rows being ascending, which both ways of gathering provide. m_groups and
 * m_groupFileCounts run in parallel by position, so a change to one needs the same change to the
 * other. tagLists then gives the picks in the shape AgileTicketGenerator::generateTickets takes.
 */
#include "Doveraz/Tickets/Create/AgileTicketGeneratorSelection.h"

#include "Doveraz/Cache/CacheFilter.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/ReleaseOffGuiThread.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace doveraz {

// Starts with one empty group and its count of 0; removeGroup keeps the list from falling below
// one.
AgileTicketGeneratorSelection::AgileTicketGeneratorSelection()
    : m_groups{TagGroup{}}
    , m_groupFileCounts{0}
{
}

namespace {

// The file lists of the tags, by tag row, for one link after another in no
// order of tags: a tag's list is found through a slot of its own in a small
// table by row, without a hash lookup per link.
class TagLists
{
public:
    // The reference holds only until the next call, as a new tag may make m_lists grow and move
    // its entries.
    QList<qint64> &of(qint64 tag)
    {
        // Tags 1024 apart share a slot: 5 and 1029 both land in slot 5. The later one takes the
        // slot over, and the earlier one is found again through m_indexes, so a clash costs a hash
        // lookup but loses no list.
        Slot &slot = m_slots[size_t(tag) % m_slots.size()];
        if (slot.tag != tag) {
            const auto found = m_indexes.constFind(tag);
            slot.tag = tag;
            if (found != m_indexes.constEnd()) {
                slot.index = *found;
            } else {
                // Taken before the append, so the size is the position the new list is about to
                // get.
                slot.index = m_lists.size();
                m_indexes.insert(tag, slot.index);
                m_lists.emplace_back(tag, QList<qint64>());
            }
        }
        return m_lists[slot.index].second;
    }
    // Moves the lists out, so the object is spent afterwards: m_indexes and the slots still point
    // at the emptied entries.
    QHash<qint64, QList<qint64>> take()
    {
        QHash<qint64, QList<qint64>> lists;
        lists.reserve(qsizetype(m_lists.size()));
        for (auto &[tag, files] : m_lists)
            lists.insert(tag, std::move(files));
        return lists;
    }

private:
    struct Slot
    {
        // Marks an unused slot, so -1 must not be asked for as a tag: it would pass for a match
        // and yield index 0.
        qint64 tag = -1;
        size_t index = 0;
    };
    std::array<Slot, 1024> m_slots;
    QHash<qint64, size_t> m_indexes;
    std::vector<std::pair<qint64, QList<qint64>>> m_lists;
};

// A null flag means the read can't be cancelled. Relaxed order is enough, as the flag only says to
// stop and no other data is handed over through it.
bool going(const std::atomic<bool> *cancelled)
{
    return !cancelled || !cancelled->load(std::memory_order_relaxed);
}

// The links of the project's files whose rows lie in `within`, by file and
// then by tag: each tag's list is filled in ascending order.
QHash<qint64, QList<qint64>> readTagFiles(ModelContext &context, qint64 projectRow, RowSpan within,
                                          const std::atomic<bool> *cancelled)
{
    TagLists lists;
    context.fetchLinks(
        ProjectFile::schema(), QStringLiteral("tags"), QStringLiteral("parent"), {projectRow},
        [&](const StoredLink &link) {
            lists.of(link.otherRow).append(link.row);
            return going(cancelled);
        },
        within);
    return lists.take();
}

} // namespace

// Reads the project's file rows, then their tag links, with the upper half of the files left to
// the partner if there is one. A failure comes back as text in error, not as an exception. A
// cancelled read sets no error and may be incomplete, so the caller has to look at its own flag
// before using the result.
AgileTicketGeneratorTagFiles AgileTicketGeneratorTagFiles::read(ModelContext &context, qint64 projectRow,
                                                                 const std::atomic<bool> *cancelled,
                                                                 ModelActor *partner)
{
    AgileTicketGeneratorTagFiles read;
    // The partner's half, waited for whichever way this read ends: it reads
    // the cancel flag, which lives as long as this read. (Its result, once
    // taken, leaves the future invalid, with nothing to wait for.)
    QFuture<AgileTicketGeneratorTagFiles> upper;
    // Declared after upper, so it runs before upper is destroyed, on the early return too. The
    // catch is needed because an exception leaving a guard's destructor would end the program.
    const auto waitForUpper = qScopeGuard([&upper] {
        try {
            if (upper.isValid())
                upper.waitForFinished();
        } catch (...) {
        }
    });
    try {
        const QString fileEntity = ProjectFile::schema().name;
        const QString parent = QStringLiteral("parent");
        // The rows alone: the to-one end's index hands them over without the records.
        QList<qint64> fileRows;
        context.readRows(ProjectFile::schema(), {}, parent, {projectRow}, [&](const StoredRow &row) {
            fileRows.append(row.row());
            return going(cancelled);
        });
        // Only the project's files' links; those of the upper half of its
        // files on the partner's thread meanwhile. Both within the rows read
        // here: a file added since (a later row) is in no list, as it is not
        // among the project's files either. (One moved into the project
        // meanwhile keeps its earlier row, and is listed with its tags.)
        RowSpan lower;
        // Takes the rows to be in ascending order, so that the first and last bound them all.
        // Without files the span stays unset and is not used.
        if (!fileRows.isEmpty())
            lower = RowSpan{fileRows.first(), fileRows.last()};
        // A single file can't be halved, so it is read here. Rows 3, 5, 8, 9 split at position 2:
        // the partner reads 8 to 9 and this thread 3 to 7, with no row in both spans.
        if (partner && fileRows.size() > 1 && going(cancelled)) {
            const RowSpan upperSpan{fileRows.at(fileRows.size() / 2), fileRows.last()};
            lower.last = upperSpan.first - 1;
            upper = partner->run([projectRow, upperSpan, cancelled](ModelContext &other) {
                AgileTicketGeneratorTagFiles part;
                // Caught here so that the failure travels back as part of the result; the waiting
                // side throws it again to reach its own catch.
                try {
                    part.tagFiles = readTagFiles(other, projectRow, upperSpan, cancelled);
                } catch (const std::exception &error) {
                    part.error = describe(error);
                }
                return part;
            });
        }
        // Only counts the tags; this runs while the partner may already be reading links.
        context.readRows(FileTag::schema(), {}, parent, {projectRow}, [&](const StoredRow &) {
            ++read.projectTagCount;
            return going(cancelled);
        });
        read.projectFileIDs.reserve(fileRows.size());
        for (const qint64 row : std::as_const(fileRows))
            read.projectFileIDs.insert(PersistentIdentifier(fileEntity, row));
        // Leaves before the lower half is read; a partner already started is still waited for by
        // the guard.
        if (fileRows.isEmpty() || !going(cancelled))
            return read;
        read.tagFiles = readTagFiles(context, projectRow, lower, cancelled);
        if (upper.isValid()) {
            upper.waitForFinished();
            // The result has to be taken before the merge, as an error in it makes the whole read
            // fail. A tag found only in the upper half gets a new list from operator[] below, and
            // appending keeps the others ascending for the binary search in groupFileCount.
            AgileTicketGeneratorTagFiles part = upper.takeResult();
            if (part.error)
                throw PersistenceError(*part.error);
            // Every file of the upper half comes after the lower half's.
            for (auto files = part.tagFiles.begin(); files != part.tagFiles.end(); ++files)
                read.tagFiles[files.key()].append(std::move(files.value()));
        }
    } catch (const std::exception &error) {
        // What was gathered before the failure stays in the result; finishLoad goes by the error
        // and uses none of its tag lists.
        read.error = describe(error);
    }
    return read;
}

// Gives the same kind of result as read, but by walking the model objects of one context on the
// calling thread. Without a project it is empty; without a context it still has the file ids and
// the tag count.
AgileTicketGeneratorTagFiles AgileTicketGeneratorTagFiles::of(ModelContext *context, Project *project)
{
    AgileTicketGeneratorTagFiles read;
    if (!project)
        return read;
    QSet<qint64> projectFiles;
    for (const ProjectFile *file : project->files()) {
        read.projectFileIDs.insert(file->persistentModelID());
        projectFiles.insert(file->persistentModelID().row());
    }
    read.projectTagCount = int(project->tags().size());
    if (!context || projectFiles.isEmpty())
        return read;
    try {
        // Goes through the tags of the whole context, not just the project's, and keeps those with
        // at least one of the project's files.
        for (FileTag *tag : context->fetch<FileTag>()) {
            QList<qint64> files;
            for (const ProjectFile *file : tag->files()) {
                if (projectFiles.contains(file->persistentModelID().row()))
                    files.append(file->persistentModelID().row());
            }
            // Sorted for the later binary search, and without duplicates so that the list's size
            // counts each file once.
            std::sort(files.begin(), files.end());
            files.erase(std::unique(files.begin(), files.end()), files.end());
            if (!files.isEmpty())
                read.tagFiles.insert(tag->persistentModelID().row(), std::move(files));
        }
    } catch (const std::exception &error) {
        read.error = describe(error);
    }
    return read;
}

// Returns the project to gather tag files for, or null if none fits. The loading flag stays set
// until finishLoad, so each beginLoad needs one.
Project *AgileTicketGeneratorSelection::beginLoad(ModelContext *context, const std::optional<QUrl> &projectRootURL)
{
    m_isLoading = true;
    m_projectRootURL = projectRootURL;

    m_projects.clear();
    if (context) {
        try {
            m_projects = context->fetch<Project>();
        } catch (const std::exception &error) {
            // The list stays empty after a failed fetch, so the load goes on without a project.
            Console::line(QStringLiteral("SwiftData fetch Projects error: ") + describe(error));
        }
    }

    // Without a root the first project stands in; with a root only its own
    // project will do, so another project's tags are never shown as this one's.
    m_currentProject.clear();
    if (!m_projectRootURL) {
        if (!m_projects.isEmpty())
            m_currentProject = m_projects.first();
    } else {
        // Projects are matched by exact URL text, and the first match wins.
        const QString root = urlString(*m_projectRootURL);
        for (Project *project : std::as_const(m_projects)) {
            if (project->urlString() == root) {
                m_currentProject = project;
                break;
            }
        }
    }
    return m_currentProject;
}

// Takes over what was gathered since beginLoad. The order matters: entries come first, as the
// selection and the group counts are both worked out from them.
void AgileTicketGeneratorSelection::finishLoad(ModelContext *context, const AgileTicketGeneratorTagFiles &tagFiles)
{
    if (m_currentProject) {
        Console::line(QStringLiteral("Got current project with %1 files and %2 tags")
                          .arg(tagFiles.projectFileIDs.size())
                          .arg(tagFiles.projectTagCount));
    }
    // The last load's file ids, tens of thousands in a large project, are
    // freed off the window's thread.
    releaseOffGuiThread(std::exchange(m_projectFileIDs, tagFiles.projectFileIDs));
    m_tagEntries.clear();

    m_tags.clear();
    // Tells a failed read from a project without tags. An error from gathering the files counts as
    // a failure too, since its lists may be incomplete.
    bool tagsFetched = true;
    QList<FileTag *> fetched;
    if (context) {
        try {
            fetched = context->fetch<FileTag>();
        } catch (const std::exception &error) {
            Console::line(QStringLiteral("SwiftData fetch FileTag error: ") + describe(error));
            tagsFetched = false;
        }
        if (tagsFetched && tagFiles.error) {
            Console::line(QStringLiteral("SwiftData fetch FileTag error: ") + *tagFiles.error);
            tagsFetched = false;
        }
    }
    if (tagsFetched && !m_projectFileIDs.isEmpty()) {
        for (FileTag *tag : std::as_const(fetched)) {
            // Joined by row number, because the lists may have been read through another context
            // whose objects can't be used here. Tags without a file in the project are not
            // offered.
            const auto files = tagFiles.tagFiles.constFind(tag->persistentModelID().row());
            if (files == tagFiles.tagFiles.constEnd() || files->isEmpty())
                continue;
            m_tags.append(tag);
            m_tagEntries.insert(tag->persistentModelID(), TagEntry{tag, *files});
        }
    }
    m_sortedTags = m_tags;
    CacheFilter::sortTagsByName(m_sortedTags);

    if (!tagsFetched) {
        m_selectedTagIDs.clear();
    } else {
        // Drops selected tags that have no entry any more; otherwise isGenerateDisabled would
        // count a tag that tagLists can't find.
        QSet<PersistentIdentifier> kept;
        for (const PersistentIdentifier &id : std::as_const(m_selectedTagIDs)) {
            if (m_tagEntries.contains(id))
                kept.insert(id);
        }
        m_selectedTagIDs = kept;
    }

    // The groups keep their tag ids through a load; only their counts are made anew, in the order
    // of m_groups.
    m_groupFileCounts.clear();
    for (const TagGroup &group : std::as_const(m_groups))
        m_groupFileCounts.append(groupFileCount(group));
    m_isLoading = false;
}

int AgileTicketGeneratorSelection::fileCount(const FileTag *tag) const
{
    const auto found = m_tagEntries.constFind(tag->persistentModelID());
    return found == m_tagEntries.constEnd() ? 0 : int(found->projectFiles.size());
}

// Counts the files that carry all of the group's tags. Ids without an entry are skipped rather
// than taken as empty, so they don't bring the count to 0. With {2, 5, 9}, {5, 9} and {1, 5, 7, 9}
// it walks {5, 9}, finds both in the other two and returns 2.
int AgileTicketGeneratorSelection::groupFileCount(const TagGroup &group) const
{
    QList<const QList<qint64> *> sets;
    for (const PersistentIdentifier &id : group.tagIDs) {
        const auto found = m_tagEntries.constFind(id);
        if (found != m_tagEntries.constEnd())
            sets.append(&found->projectFiles);
    }
    if (sets.isEmpty())
        return 0;
    // Walk the smallest set and look the others up.
    std::sort(sets.begin(), sets.end(), [](const auto *a, const auto *b) { return a->size() < b->size(); });
    int count = 0;
    for (const qint64 file : *sets.first()) {
        bool everywhere = true;
        // Starts at 1, as the file comes from list 0, and ends at the first list that lacks it.
        for (qsizetype i = 1; i < sets.size() && everywhere; ++i)
            everywhere = std::binary_search(sets[i]->cbegin(), sets[i]->cend(), file);
        if (everywhere)
            ++count;
    }
    return count;
}

// A group is ready once it has a tag, even if its tags share no file; generateTickets makes no
// ticket for such a group.
int AgileTicketGeneratorSelection::readyCount() const
{
    return int(std::count_if(m_groups.cbegin(), m_groups.cend(),
                             [](const TagGroup &group) { return !group.tagIDs.isEmpty(); }));
}

bool AgileTicketGeneratorSelection::isGenerateDisabled() const
{
    // Only the current mode's picks count; those of the other mode are kept but ignored.
    if (m_mode == AgileTicketGeneratorMode::tagGroups)
        return readyCount() == 0;
    return m_selectedTagIDs.isEmpty();
}

QSet<PersistentIdentifier> AgileTicketGeneratorSelection::sortedTagIDs() const
{
    QSet<PersistentIdentifier> ids;
    for (const FileTag *tag : m_sortedTags)
        ids.insert(tag->persistentModelID());
    return ids;
}

// The result follows m_sortedTags, not the set, which has no order of its own. This name order
// carries on into a group's name and decides which selected tag is first.
QList<FileTag *> AgileTicketGeneratorSelection::sortedTagsIn(const QSet<PersistentIdentifier> &ids) const
{
    QList<FileTag *> tags;
    for (FileTag *tag : m_sortedTags) {
        if (ids.contains(tag->persistentModelID()))
            tags.append(tag);
    }
    return tags;
}

void AgileTicketGeneratorSelection::setSelected(const PersistentIdentifier &id, bool selected)
{
    if (selected)
        m_selectedTagIDs.insert(id);
    else
        m_selectedTagIDs.remove(id);
}

void AgileTicketGeneratorSelection::setSelection(const QSet<PersistentIdentifier> &ids)
{
    m_selectedTagIDs = ids;
}

void AgileTicketGeneratorSelection::addGroup()
{
    m_groups.append(TagGroup{});
    // Keeps the counts in step with the groups; no tags means no files.
    m_groupFileCounts.append(0);
}

// Returns the position the group had, or -1 with nothing changed if the id is unknown or it is the
// last group left.
int AgileTicketGeneratorSelection::removeGroup(const QUuid &id)
{
    const int index = groupIndex(id);
    if (index < 0 || m_groups.size() < 2)
        return -1;
    m_groups.removeAt(index);
    m_groupFileCounts.removeAt(index);
    return index;
}

int AgileTicketGeneratorSelection::groupIndex(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].id == id)
            return int(i);
    }
    return -1;
}

// Returns the group's position, or -1 with nothing changed for an unknown group. No other group's
// count depends on this one's tags, so one recount is enough.
int AgileTicketGeneratorSelection::setGroupTag(const QUuid &groupId, const PersistentIdentifier &id, bool member)
{
    const int index = groupIndex(groupId);
    if (index < 0)
        return index;
    if (member)
        m_groups[index].tagIDs.insert(id);
    else
        m_groups[index].tagIDs.remove(id);
    m_groupFileCounts[index] = groupFileCount(m_groups[index]);
    return index;
}

// Replaces the group's tags as a whole, with one recount instead of one per tag as through
// setGroupTag.
int AgileTicketGeneratorSelection::setGroupTags(const QUuid &groupId, const QSet<PersistentIdentifier> &ids)
{
    const int index = groupIndex(groupId);
    if (index < 0)
        return index;
    m_groups[index].tagIDs = ids;
    m_groupFileCounts[index] = groupFileCount(m_groups[index]);
    return index;
}

QList<QList<FileTag *>> AgileTicketGeneratorSelection::tagLists() const
{
    QList<QList<FileTag *>> lists;
    if (m_mode == AgileTicketGeneratorMode::tagGroups) {
        for (const TagGroup &group : m_groups) {
            // Ids without a loaded tag fall away here, so a group may end up empty and is then
            // left out.
            QList<FileTag *> tags = sortedTagsIn(group.tagIDs);
            if (!tags.isEmpty())
                lists.append(tags);
        }
    } else if (const QList<FileTag *> selected = sortedTagsIn(m_selectedTagIDs); !selected.isEmpty()) {
        // Only the first selected tag in name order makes tickets.
        lists.append(QList<FileTag *>{selected.first()});
    }
    return lists;
}

} // namespace doveraz
