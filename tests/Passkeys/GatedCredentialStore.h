#pragma once

// A credential store whose operations on some keys wait until the test lets
// them go, as the desktop keyring waits for its unlock prompt. Other keys
// (the session token) pass straight through to the store it wraps.

#include "Platform/Keychain/CredentialStore.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>

namespace doveraz::test {

class GatedCredentialStore : public CredentialStore
{
public:
    enum class Gate { open, writes, everything };   // writes: writes and removals

    GatedCredentialStore(std::shared_ptr<CredentialStore> inner, QString gatedPrefix)
        : m_inner(std::move(inner))
        , m_prefix(std::move(gatedPrefix))
    {
    }

    void setGate(Gate gate) { m_gate = gate; }
    // Operations waiting at the gate.
    qsizetype held() const { return qsizetype(m_held.size()); }
    // Lets the waiting operations go on, in the order they came.
    void releaseAll()
    {
        std::deque<std::coroutine_handle<>> waiting;
        waiting.swap(m_held);
        for (const std::coroutine_handle<> handle : waiting)
            handle.resume();
    }
    // Opens the gate and lets everything waiting go.
    void open()
    {
        m_gate = Gate::open;
        releaseAll();
    }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (m_gate == Gate::everything && key.startsWith(m_prefix))
            co_await hold();
        const std::shared_ptr<CredentialStore> inner = m_inner;
        co_return co_await inner->read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (m_gate != Gate::open && key.startsWith(m_prefix))
            co_await hold();
        const std::shared_ptr<CredentialStore> inner = m_inner;
        co_await inner->write(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        if (m_gate != Gate::open && key.startsWith(m_prefix))
            co_await hold();
        const std::shared_ptr<CredentialStore> inner = m_inner;
        co_await inner->remove(key);
    }

private:
    struct Hold;
    // Built outside the co_await expression (GCC 12 miscompiles braced lists there).
    Hold hold();

    // Holds only the store: GCC 12 may copy an awaiter.
    struct Hold
    {
        GatedCredentialStore *store;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const { store->m_held.push_back(handle); }
        void await_resume() const noexcept {}
    };

    std::shared_ptr<CredentialStore> m_inner;
    QString m_prefix;
    Gate m_gate = Gate::open;
    std::deque<std::coroutine_handle<>> m_held;
};

inline GatedCredentialStore::Hold GatedCredentialStore::hold()
{
    const Hold waiting{this};
    return waiting;
}

} // namespace doveraz::test
