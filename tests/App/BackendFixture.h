#pragma once

// What the tests of backend clients share: one test backend per executable
// (started in initTestCase, since base URLs are read once per process), an
// in-memory credential store as the process's store, and the settings that
// point the application at a backend. Kept beside its tests rather than in
// the support library: it names application classes, and the support library
// never depends on them.

#include "Doveraz/Account/WebAuthnService.h"
#include "Doveraz/App/BackendURL.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "support/TestBackend.h"
#include "support/WaitFor.h"

#include <QTcpServer>

#include <memory>
#include <optional>

namespace doveraz::test {

class BackendFixture
{
public:
    TestBackend backend;
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();

    // In initTestCase.
    void start()
    {
        backend.start();
        CredentialStore::setShared(credentials);
    }

    // In init: default routes, empty log, the backend as base URL, no token.
    void reset()
    {
        backend.reset();
        useBackend(backend.baseUrl());
        storeToken(std::nullopt);
    }

    // Points "backendBaseURL" at baseURL; the account service reads it anew.
    static void useBackend(const QString &baseURL)
    {
        UserDefaults::standard().setValue(BackendURL::settingKey, baseURL);
        WebAuthnService::resetShared();
    }

    void storeToken(const std::optional<QString> &token)
    {
        if (token)
            test::waitFor(credentials->write(QStringLiteral("authToken"), *token));
        else
            test::waitFor(credentials->remove(QStringLiteral("authToken")));
    }

    std::optional<QString> storedToken() { return test::waitFor(credentials->read(QStringLiteral("authToken"))); }

    // "http://127.0.0.1:PORT" of a port that nothing listens on.
    static QString closedPortURL()
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost))
            qFatal("no free local port");
        const quint16 port = server.serverPort();
        server.close();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }
};

} // namespace doveraz::test
