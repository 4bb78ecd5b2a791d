/*
 * Keeps a list of unfinished jobs for each container, using its address only as a key, until the
 * container collects and awaits them.
 */
#include "Platform/Persistence/RetainedWork.h"

#include <QHash>
#include <QList>
#include <QMutex>

namespace doveraz {

namespace {

QMutex retainedMutex;
QHash<const ModelContainer *, QList<QFuture<void>>> retainedWork; // under retainedMutex

} // namespace

void retainUntilStoreCloses(const ModelContainer &container, QFuture<void> work)
{
    QMutexLocker lock(&retainedMutex);
    QList<QFuture<void>> &works = retainedWork[&container];
    // Pruning on each call keeps the list from growing while the container lives.
    works.removeIf([](const QFuture<void> &done) { return done.isFinished(); });
    works.append(std::move(work));
}

void waitForRetainedWork(const ModelContainer &container)
{
    QList<QFuture<void>> works;
    {
        // The lock ends before the waiting starts, so other threads can still retain work
        // meanwhile.
        QMutexLocker lock(&retainedMutex);
        works = retainedWork.take(&container);
    }
    for (QFuture<void> &work : works)
        work.waitForFinished();
}

} // namespace doveraz
