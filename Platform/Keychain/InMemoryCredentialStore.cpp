/*
 * Keeps the values in a hash behind a mutex; no method awaits anything while it holds the lock, so
 * each locks and unlocks on one thread and cannot block another across a suspension.
 */
#include "Platform/Keychain/InMemoryCredentialStore.h"

#include <QMutexLocker>

namespace doveraz {

QCoro::Task<std::optional<QString>> InMemoryCredentialStore::read(QString key)
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> InMemoryCredentialStore::write(QString key, QString value)
{
    QMutexLocker locker(&m_mutex);
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> InMemoryCredentialStore::remove(QString key)
{
    QMutexLocker locker(&m_mutex);
    m_values.remove(key);
    co_return;
}

} // namespace doveraz
