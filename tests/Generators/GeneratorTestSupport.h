#pragma once

// What the generator tests share: reading back what a generator wrote,
// pointing the PostgreSQL tools at a test server for the test's lifetime, and
// pointing the language-model clients at the test backend.

#include "Doveraz/LLM/CloudLLMService.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "support/TestBackend.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

#include <memory>

namespace doveraz::test {

// Every file below root (hidden ones too), relative to it, sorted.
inline QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

inline QString readText(const QString &path)
{
    return QString::fromUtf8(readFileBytes(path));
}

// Restores one environment variable when it goes.
struct EnvironmentGuard
{
    QByteArray name;
    QByteArray value;
    bool was;
    explicit EnvironmentGuard(const char *variable)
        : name(variable), value(qgetenv(variable)), was(qEnvironmentVariableIsSet(variable))
    {
    }
    ~EnvironmentGuard()
    {
        if (was)
            qputenv(name.constData(), value);
        else
            qunsetenv(name.constData());
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;
};

// Starts the backend and points the language-model clients at it, signed in.
inline void startSignedInLlmBackend(TestBackend &backend)
{
    backend.start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), backend.baseUrl());
    CloudLLMService::resetBaseURLForTesting();
    auto store = std::make_shared<InMemoryCredentialStore>();
    test::waitFor(store->write(QStringLiteral("authToken"), QStringLiteral("session-token")));
    CredentialStore::setShared(store);
}

} // namespace doveraz::test
