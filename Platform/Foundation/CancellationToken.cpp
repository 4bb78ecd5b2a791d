/*
 * Lets any copy of a token cancel one operation and deliver the callbacks registered on it. Copies
 * hold one State guarded by its mutex; onCancel() either stores a callback there and hands back a
 * Registration, or, once the state is cancelled, delivers the callback itself. cancel() sets the
 * flag, posts callbacks whose context lives on another thread, empties the map and runs the others
 * after unlocking. A Registration refers to the state weakly, so it may outlive the tokens.
 */
#include "Platform/Foundation/CancellationToken.h"

#include "Platform/Foundation/CancelledError.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <map>

namespace doveraz {

namespace {

struct Callback
{
    std::function<void()> function;
    // Tells a callback registered without a context from one whose context has died: the QPointer
    // is null in both cases, but only the first may still run.
    bool hasContext = false;
    QPointer<QObject> context;
    // Cleared by the registration, so a queued call that arrives after it was
    // reset does nothing.
    std::shared_ptr<std::atomic_bool> active = std::make_shared<std::atomic_bool>(true);
};

} // namespace

struct CancellationToken::State
{
    QMutex mutex;
    bool cancelled = false;
    // Starts at 1, so that 0, the id of an empty or moved-from Registration, never matches an
    // entry in the map.
    quint64 nextId = 1;
    std::map<quint64, Callback> callbacks;
};

CancellationToken::Registration::Registration(Key, std::weak_ptr<State> state, quint64 id,
                                              std::shared_ptr<std::atomic_bool> active)
    : m_state(std::move(state))
    , m_id(id)
    , m_active(std::move(active))
{
}

CancellationToken::Registration::Registration(Registration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
    , m_active(std::move(other.m_active))
{
}

CancellationToken::Registration &CancellationToken::Registration::operator=(Registration &&other) noexcept
{
    if (this != &other) {
        // Withdraws the callback held so far; once the id is overwritten, nothing could erase its
        // entry from the map.
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
        m_active = std::move(other.m_active);
    }
    return *this;
}

CancellationToken::Registration::~Registration()
{
    reset();
}

void CancellationToken::Registration::reset()
{
    // The lock fails once the last token is gone, yet a call that cancel() queued may still be
    // pending, so the flag is cleared in either branch.
    if (const auto state = m_state.lock()) {
        QMutexLocker locker(&state->mutex);
        state->callbacks.erase(m_id);
        *m_active = false;
    } else if (m_active) {
        *m_active = false;
    }
    m_state.reset();
    m_id = 0;
    m_active.reset();
}

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{
}

void CancellationToken::cancel() const
{
    std::vector<std::function<void()>> direct;
    {
        QMutexLocker locker(&m_state->mutex);
        if (m_state->cancelled)
            return;
        // Set under the same lock in which onCancel() tests it: a callback registered at the same
        // moment is either in the map already and handled below, or sees the flag and is delivered
        // by onCancel(), not lost between the two.
        m_state->cancelled = true;
        for (auto &[id, callback] : m_state->callbacks) {
            if (!callback.hasContext) {
                direct.push_back(std::move(callback.function));
                continue;
            }
            if (!callback.context)
                continue;
            if (callback.context->thread() == QThread::currentThread()) {
                direct.push_back(std::move(callback.function));
                continue;
            }
            // Posted under the lock: a registration reset on the context's
            // thread waits for this, so the context is alive while we post.
            QMetaObject::invokeMethod(
                callback.context.data(),
                [function = std::move(callback.function), active = callback.active] {
                    if (*active)
                        function();
                },
                Qt::QueuedConnection);
        }
        // The functions were moved out above, so the entries are spent. A Registration reset later
        // erases an id that is no longer there, which does nothing.
        m_state->callbacks.clear();
    }
    // Outside the lock: a callback may register, reset or ask isCancelled().
    for (const auto &function : direct)
        function();
}

bool CancellationToken::isCancelled() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const
{
    {
        QMutexLocker locker(&m_state->mutex);
        if (!m_state->cancelled) {
            const quint64 id = m_state->nextId++;
            Callback entry{std::move(callback), false, {}};
            auto active = entry.active;
            m_state->callbacks.emplace(id, std::move(entry));
            return Registration(Key(), m_state, id, std::move(active));
        }
    }
    // Runs after the locker's scope has ended, because the mutex is not recursive and a callback
    // that asks isCancelled() would deadlock.
    callback();
    return {};
}

CancellationToken::Registration CancellationToken::onCancel(QObject *context, std::function<void()> callback) const
{
    Q_ASSERT(context);
    {
        QMutexLocker locker(&m_state->mutex);
        if (!m_state->cancelled) {
            const quint64 id = m_state->nextId++;
            Callback entry{std::move(callback), true, context};
            auto active = entry.active;
            m_state->callbacks.emplace(id, std::move(entry));
            return Registration(Key(), m_state, id, std::move(active));
        }
    }
    // Already cancelled: same delivery rule as cancel().
    if (context->thread() == QThread::currentThread())
        callback();
    else
        QMetaObject::invokeMethod(context, std::move(callback), Qt::QueuedConnection);
    return {};
}

} // namespace doveraz
