#pragma once

#include "Platform/Persistence/PersistentIdentifier.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QThreadPool;

namespace doveraz {

class FileTag;
class ModelContainer;
class ModelContext;

// What the cache sheet lists, as plain values: read on a worker's own context,
// handed to the GUI thread, which never loads the records of a large cache
// itself. Folded names and each project's files sorted by name are worked out
// here too, so the sheet only looks them up.
struct CachedFile
{
    PersistentIdentifier id;
    QString fileName;
    QString urlString;
    QString lowerName;
};

struct CachedProject
{
    PersistentIdentifier id;
    QString title;
    QString urlString;
    QString lowerTitle;
    QString lowerUrl;
    QList<CachedFile> files;   // by name, case-insensitively in the user's collation
};

struct CachedTag
{
    PersistentIdentifier id;
    QString name;
    QString lowerName;
    QList<PersistentIdentifier> fileIds;   // as the tag lists them
    QStringList fileNames;
    QStringList lowerFileNames;

    // The tag as its record in this thread's context reads now.
    static CachedTag of(const FileTag &tag);
};

// What the sheet's first screens show, for a read that hands them over
// before the rest: the projects open there, and how many rows of the list
// the screens around the top hold.
struct CacheFirstScreen
{
    QSet<PersistentIdentifier> expanded;
    QString activeProjectURL;   // its project opens; empty for none
    bool allExpanded = false;
    qsizetype rows = 0;
};

struct CacheSnapshot
{
    QList<CachedProject> projects;   // in fetch order
    QList<CachedTag> tags;           // in fetch order
    qsizetype fileCount = 0;         // every stored file, in a project or not
    // The fetches that failed, as the console reports them.
    QStringList errors;

    // A first screen's part (see read()): only the projects before this
    // place have their files; the tags have none. -1: everything is read.
    qsizetype projectsWithFiles = -1;
    bool isWhole() const { return projectsWithFiles < 0; }

    // Reads what is stored now through `context`, a worker's with nothing
    // pending. Once `cancelled` reads true the read stops soon, and what it
    // returns is incomplete: only for a caller that no longer wants it.
    //
    // With `firstScreen`, a cache larger than those screens is handed to
    // `firstScreenRead` first in part: every project and tag, and the files
    // of the projects from the top down to where the screens are full, as
    // the whole read lists them. The whole read follows.
    static CacheSnapshot read(ModelContext &context, const std::atomic<bool> *cancelled = nullptr,
                              const CacheFirstScreen *firstScreen = nullptr,
                              const std::function<void(CacheSnapshot)> &firstScreenRead = {});
    // The same on a context of its own, made and dropped on the calling thread.
    static CacheSnapshot read(ModelContainer &container);
    // Frees it on a worker: the names of a large cache take a while to free.
    static void dispose(CacheSnapshot snapshot);
    // The pool the reads' slices and the disposals run on, which the sheet's
    // own work over every file (the search) may share.
    static QThreadPool &pool();
};

} // namespace doveraz
