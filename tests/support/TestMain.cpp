#include "support/TestMain.h"

#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/UI/ViewAnimation.h"

#include <QTemporaryDir>

#include <cstdlib>

namespace doveraz::test {

QString isolateEnvironment()
{
    // A test that runs itself as a child process (and may kill it) shares its
    // folders with the child: a killed child would never remove its own.
    constexpr const char *rootVariable = "DOVERAZ_TEST_ROOT";
    const QString inherited = qEnvironmentVariable(rootVariable);
    if (!inherited.isEmpty() && QDir(inherited).exists())
        return inherited;

    // Lives until exit; removed then, with everything the test wrote.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/doveraz-test-XXXXXX"));
    if (!root.isValid())
        qFatal("cannot create a temporary home folder: %s", qPrintable(root.errorString()));

    const auto setFolder = [](const char *variable, const QString &path) {
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    };
    const QString home = root.path() + QStringLiteral("/home");
    setFolder("HOME", home);
    setFolder("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    setFolder("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    setFolder("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    setFolder("XDG_STATE_HOME", home + QStringLiteral("/.local/state"));
    // Tests never read the developer's key.
    qunsetenv("OPENAI_API_KEY");
    qputenv(rootVariable, QFile::encodeName(root.path()));
    return root.path();
}

void setApplicationIdentity()
{
    doveraz::setApplicationIdentity();
}

} // namespace doveraz::test

namespace doveraz::test {

void isolateServices()
{
    CredentialStore::setShared(std::make_shared<InMemoryCredentialStore>());
    // The views' transitions are off: every change lands at once, so no test
    // waits for an animation (a test of one turns them on for itself).
    ViewAnimation::setEnabled(false);
}

} // namespace doveraz::test
