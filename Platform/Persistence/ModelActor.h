#pragma once

#include <QCoro/QCoroTask>

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class QThread;

namespace doveraz {

class ModelContainer;
class ModelContext;

// A background actor over the store: one worker thread of its own with one
// model context of its own (autosave off), made on that thread when first
// needed. Jobs start there one after another, in call order: a plain job
// (run) ends before the next starts; a coroutine job (start) lets the next
// one run while it is suspended. Callers await the QFuture it returns
// (co_await resumes on the caller's thread).
//
//   ModelActor actor(container, "indexer");
//   co_await actor.run([=](ModelContext &context) { … fetch, insert, save … });
//
// A job that throws drops the context with its unsaved changes, so the next
// job starts from what is stored (unless a coroutine job still uses it).
// Records never leave the worker thread: pass persistent ids out. The actor must be destroyed before its container;
// its destructor waits for the job that is running.
class ModelActor
{
public:
    ModelActor(ModelContainer &container, const QString &name);
    ~ModelActor();
    ModelActor(const ModelActor &) = delete;
    ModelActor &operator=(const ModelActor &) = delete;

    template<typename Work>
    auto run(Work work) -> QFuture<std::invoke_result_t<Work, ModelContext &>>
    {
        using Result = std::invoke_result_t<Work, ModelContext &>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        post([this, promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    work(context());
                else
                    promise->addResult(work(context()));
            } catch (...) {
                dropContext();
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Runs a coroutine on the worker thread. It may await only objects that
    // live there (replies of a network manager parented to executor(), timers
    // made inside it), so that it resumes there too.
    QFuture<void> start(std::function<QCoro::Task<>(ModelContext &)> work);

    // An object living on the worker thread: the parent for objects the jobs use.
    QObject *executor() const { return m_executor; }
    QThread *thread() const { return m_thread.get(); }

private:
    void post(std::function<void()> job);
    // Worker thread only.
    ModelContext &context();
    void dropContext();

    ModelContainer *m_container;
    int m_runningCoroutines = 0;   // worker thread only: the context stays while one is suspended
    std::unique_ptr<QThread> m_thread;
    QObject *m_executor;
    std::unique_ptr<ModelContext> m_context;
};

} // namespace doveraz
