#include "Doveraz/Cache/CacheStoreJobs.h"

#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/RetainedWork.h"

#include <QPromise>

namespace doveraz {

CacheStoreJobs::CacheStoreJobs(ModelContainer &container)
    : m_container(&container)
{
}

// Closing the sheet waits for nothing: a read under way stops at its next
// rows, and the worker ends on a thread of the global pool after the jobs
// queued before (a clear under way still goes through and is saved). The
// store waits for it before it closes.
CacheStoreJobs::~CacheStoreJobs()
{
    cancelRead();
    if (m_actor)
        letGoOnWorker(*m_container, std::move(m_actor));
}

ModelActor &CacheStoreJobs::actor()
{
    if (!m_actor)
        m_actor = std::make_unique<ModelActor>(*m_container, QStringLiteral("cache sheet"));
    return *m_actor;
}

void CacheStoreJobs::cancelRead()
{
    if (m_readCancelled)
        m_readCancelled->store(true);
}

std::shared_ptr<std::atomic<bool>> CacheStoreJobs::startRead()
{
    cancelRead();
    m_readCancelled = std::make_shared<std::atomic<bool>>(false);
    return m_readCancelled;
}

QFuture<CacheSnapshot> CacheStoreJobs::read()
{
    const auto cancelled = startRead();
    return actor().run([cancelled](ModelContext &context) { return CacheSnapshot::read(context, cancelled.get()); });
}

CacheStoreJobs::Reading CacheStoreJobs::read(const CacheFirstScreen &firstScreen)
{
    const auto cancelled = startRead();
    // Finished by the read, or when the job is dropped unrun.
    auto first = std::make_shared<QPromise<CacheSnapshot>>();
    first->start();
    Reading reading{first->future(), {}};
    reading.whole = actor().run([cancelled, firstScreen, first](ModelContext &context) {
        CacheSnapshot whole = CacheSnapshot::read(context, cancelled.get(), &firstScreen, [&first](CacheSnapshot part) {
            first->addResult(std::move(part));
            first->finish();
        });
        if (!first->future().isFinished())
            first->finish();
        return whole;
    });
    return reading;
}

QFuture<void> CacheStoreJobs::clear()
{
    // A read under way would hold the worker the clear runs on.
    cancelRead();
    // A failure drops the worker's context with its deletions, so neither the
    // store nor the window's context is left half cleared.
    return actor().run([](ModelContext &context) {
        for (FileTag *tag : context.fetch<FileTag>())
            context.remove(tag);
        for (ProjectFile *file : context.fetch<ProjectFile>())
            context.remove(file);
        for (Project *project : context.fetch<Project>())
            context.remove(project);
        context.save();
    });
}

} // namespace doveraz
