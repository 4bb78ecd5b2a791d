#pragma once

#include "Platform/Keychain/CredentialStore.h"

#include <QHash>
#include <QMutex>

namespace doveraz {

// A CredentialStore that forgets everything at exit: for tests, and safe from
// any thread.
class InMemoryCredentialStore : public CredentialStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QMutex m_mutex;
    QHash<QString, QString> m_values;
};

} // namespace doveraz
