#pragma once

#include "Platform/Persistence/PersistentIdentifier.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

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

struct CacheSnapshot
{
    QList<CachedProject> projects;   // in fetch order
    QList<CachedTag> tags;           // in fetch order
    qsizetype fileCount = 0;         // every stored file, in a project or not
    // The fetches that failed, as the console reports them.
    QStringList errors;

    // Reads what is stored now through `context`, a worker's with nothing
    // pending. Once `cancelled` reads true the read stops soon, and what it
    // returns is incomplete: only for a caller that no longer wants it.
    static CacheSnapshot read(ModelContext &context, const std::atomic<bool> *cancelled = nullptr);
    // The same on a context of its own, made and dropped on the calling thread.
    static CacheSnapshot read(ModelContainer &container);
    // Frees it on a worker: the names of a large cache take a while to free.
    static void dispose(CacheSnapshot snapshot);
};

} // namespace doveraz
