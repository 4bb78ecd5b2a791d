/*
 * Passes one right of entry from holder to holder. enter takes a free gate at once or queues a
 * promise and awaits its future; ending a Pass calls open, which finishes the oldest promise or,
 * with none waiting, frees the gate. The mutex guards the flag and queue, and is released before
 * awaiting or finishing.
 */
#include "Doveraz/Index/SemanticIndexUpdateGate.h"

#include <QCoro/QCoroFuture>

#include <utility>

namespace doveraz {

SemanticIndexUpdateGate::Pass::Pass(Pass &&other) noexcept
    : m_gate(std::exchange(other.m_gate, nullptr))
{
}

SemanticIndexUpdateGate::Pass &SemanticIndexUpdateGate::Pass::operator=(Pass &&other) noexcept
{
    if (this != &other) {
        // The gate held so far is opened first, or nobody could open it again.
        leave();
        m_gate = std::exchange(other.m_gate, nullptr);
    }
    return *this;
}

SemanticIndexUpdateGate::Pass::~Pass()
{
    leave();
}

void SemanticIndexUpdateGate::Pass::leave()
{
    // Cleared before opening, so a second leave or the destructor does nothing.
    if (SemanticIndexUpdateGate *gate = std::exchange(m_gate, nullptr))
        gate->open();
}

QCoro::Task<SemanticIndexUpdateGate::Pass> SemanticIndexUpdateGate::enter()
{
    QFuture<void> turn;
    bool mustWait = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_held) {
            m_held = true;
        } else {
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            turn = promise->future();
            mustWait = true;
            m_waiters.push_back(std::move(promise));
        }
    }
    if (mustWait)
        co_await turn;
    co_return Pass(this);
}

void SemanticIndexUpdateGate::open()
{
    std::shared_ptr<QPromise<void>> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        // The gate stays held: it passes straight to the next waiter.
        next = std::move(m_waiters.front());
        m_waiters.pop_front();
    }
    next->finish();
}

} // namespace doveraz
