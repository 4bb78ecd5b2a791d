#include "Platform/Persistence/ModelActor.h"

#include "Platform/Foundation/LoopThread.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCoreApplication>
#include <QThread>

namespace doveraz {

namespace {

// Owns the coroutine while it runs: nobody holds the Task it returns.
QCoro::Task<> runToPromise(std::function<QCoro::Task<>(ModelContext &)> work, ModelContext &context,
                           std::shared_ptr<QPromise<void>> promise, std::function<void(bool failed)> onEnd)
{
    try {
        co_await work(context);
        onEnd(false);
    } catch (...) {
        onEnd(true);
        promise->setException(std::current_exception());
    }
    promise->finish();
}

} // namespace

ModelActor::ModelActor(ModelContainer &container, const QString &name)
    : m_container(&container)
    , m_thread(std::make_unique<LoopThread>([] { return true; },
                                            [this] {
                                                // What belongs to the thread goes on it.
                                                m_context.reset();
                                                delete m_executor;
                                            }))
    , m_executor(new QObject)
{
    m_thread->setObjectName(name);
    m_executor->setObjectName(name);
    m_executor->moveToThread(m_thread.get());
    m_thread->start();
}

ModelActor::~ModelActor()
{
    Q_ASSERT_X(QThread::currentThread() != m_thread.get(), "ModelActor", "destroyed on its own thread");
    if (QCoreApplication::instance()) {
        // The last job, after those queued before it, ends the thread's loop.
        // A quit() from here would end the loop before the jobs still queued ran.
        QMetaObject::invokeMethod(m_executor, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    } else {
        // After the application object (an actor kept in a static), no
        // queued job is delivered any more: the loop ends at once.
        m_thread->quit();
    }
    m_thread->wait();
}

QFuture<void> ModelActor::start(std::function<QCoro::Task<>(ModelContext &)> work)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    post([this, promise, work = std::move(work)]() mutable {
        // A store that cannot be opened now (its folder just deleted, not yet
        // written anew) fails this job, as a plain job's; nothing escapes
        // into the thread's loop, which would end the process.
        ModelContext *opened = nullptr;
        try {
            opened = &context();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        ++m_runningCoroutines;
        runToPromise(std::move(work), *opened, promise, [this](bool failed) {
            --m_runningCoroutines;
            if (failed)
                dropContext();
        });
    });
    return future;
}

void ModelActor::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_executor, std::move(job), Qt::QueuedConnection);
}

ModelContext &ModelActor::context()
{
    if (!m_context) {
        m_context = std::make_unique<ModelContext>(*m_container);
        m_context->setAutosaveEnabled(false);
    }
    return *m_context;
}

void ModelActor::dropContext()
{
    if (m_runningCoroutines == 0)
        m_context.reset();
}

} // namespace doveraz
