#pragma once

#include <QtGlobal>

namespace doveraz {

// Names a row of the cache sheet's list by what it shows and as what: a
// project of the loaded snapshot by its place in the snapshot's list, one of
// its files by its place in the project's list, a tag by its place in the
// loaded tag list. A snapshot's places stay while it is shown (the list drops
// every row when another comes), so a key names the same row across searches.
//
// An open project's row is of a kind of its own: its key changes when it opens
// or closes, so the row is built again with the other arrow, and is kept as
// long as neither happens.
struct CacheRowKey
{
    enum class Kind : quint8 {
        projectsHeader = 1,
        loading,
        project,
        openProject,
        file,
        noFiles,
        noResults,
        tagsHeader,
        tag,
        noMatchingTags,
    };

    Kind kind = Kind::projectsHeader;
    quint32 project = 0;   // project, open project, file and no-files rows
    quint32 index = 0;     // a file's place in its project, a tag's in the tags

    // The list's name for the row: kind, project and place side by side.
    quint64 value() const { return quint64(kind) | quint64(project) << projectShift | quint64(index) << indexShift; }
    static CacheRowKey of(quint64 value)
    {
        return {Kind(value & kindMask), quint32((value >> projectShift) & projectMask), quint32(value >> indexShift)};
    }

    // A snapshot holds fewer projects than the key has room for.
    static constexpr quint32 maxProjects = 1u << 24;

private:
    static constexpr int projectShift = 8;
    static constexpr int indexShift = 32;
    static constexpr quint64 kindMask = 0xff;
    static constexpr quint64 projectMask = maxProjects - 1;
};

static_assert(sizeof(quintptr) >= sizeof(quint64), "the row list names rows by a 64-bit value");

} // namespace doveraz
