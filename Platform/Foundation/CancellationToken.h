#pragma once

#include <QtGlobal>

class QObject;

#include <atomic>
#include <functional>
#include <memory>

namespace doveraz {

// Shared cancellation state for one operation. Copies share the state; any copy
// may cancel, from any thread. The callbacks registered with onCancel run once,
// on the cancelling thread (or on a context object's thread), so a caller can abort its network reply or kill its
// process; the awaiting code then calls throwIfCancelled().
class CancellationToken
{
    struct State;
    // Only the token names it: it alone makes registrations that count.
    struct Key
    {
        explicit Key() = default;
    };

public:
    // Keeps a callback registered while it lives. Let it go out of scope when
    // the object the callback touches (a reply, a process) is gone, so a late
    // cancel never reaches it.
    class Registration
    {
    public:
        Registration() = default;
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration();

        Registration(Key, std::weak_ptr<State> state, quint64 id, std::shared_ptr<std::atomic_bool> active);

        void reset();

    private:
        std::weak_ptr<State> m_state;
        quint64 m_id = 0;
        // Shared with the callback, also once cancel() has queued it.
        std::shared_ptr<std::atomic_bool> m_active;
    };

    CancellationToken();

    void cancel() const;
    bool isCancelled() const;
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // Runs callback on cancel; at once (on this thread) when already cancelled.
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;
    // Runs callback on context's thread: directly when cancel() is called there,
    // else queued to it (and dropped when context is gone by then). This is the
    // form for a reply or process owned by another thread; reset the
    // registration on that thread before the object dies.
    [[nodiscard]] Registration onCancel(QObject *context, std::function<void()> callback) const;

private:
    std::shared_ptr<State> m_state;
};

} // namespace doveraz
