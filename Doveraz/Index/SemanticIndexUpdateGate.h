#pragma once

#include <QCoro/QCoroTask>

#include <QFuture>
#include <QPromise>

#include <deque>
#include <memory>
#include <mutex>

namespace doveraz {

// Lets one per-file update at a time change a semantic index, across its
// network waits. Unlike a mutex it belongs to no thread: a pass may be taken
// on one thread and given back on another, and a waiter is woken on its own
// thread (through its event loop), whichever thread gives the pass back.
// Waiters get their turn in the order they came.
class SemanticIndexUpdateGate
{
public:
    // Holding a pass is holding the gate; destroying it (or leave()) opens it
    // for the next waiter.
    class Pass
    {
    public:
        Pass() = default;
        Pass(Pass &&other) noexcept;
        Pass &operator=(Pass &&other) noexcept;
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;
        ~Pass();

        bool isHeld() const { return m_gate != nullptr; }
        void leave();

    private:
        friend class SemanticIndexUpdateGate;
        explicit Pass(SemanticIndexUpdateGate *gate) : m_gate(gate) {}
        SemanticIndexUpdateGate *m_gate = nullptr;
    };

    SemanticIndexUpdateGate() = default;
    SemanticIndexUpdateGate(const SemanticIndexUpdateGate &) = delete;
    SemanticIndexUpdateGate &operator=(const SemanticIndexUpdateGate &) = delete;

    // The pass at once when the gate is open, otherwise once every earlier
    // waiter has had its turn. The awaiting thread needs an event loop.
    QCoro::Task<Pass> enter();

private:
    void open();

    std::mutex m_mutex; // held only for the few lines that change the state below
    bool m_held = false;
    std::deque<std::shared_ptr<QPromise<void>>> m_waiters;
};

} // namespace doveraz
