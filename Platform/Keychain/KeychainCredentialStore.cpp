#include "Platform/Keychain/KeychainCredentialStore.h"

#include "Platform/Keychain/CredentialStoreError.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroThread>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>

namespace doveraz {

namespace {

using namespace std::chrono_literals;

const QString secretServiceName = QStringLiteral("org.freedesktop.secrets");
const QString secretServicePath = QStringLiteral("/org/freedesktop/secrets");
// Questions to the bus itself answer at once.
constexpr int busQueryTimeoutMs = 2000;
// Long enough for the bus to start an activatable Secret Service.
constexpr int pingTimeoutMs = 5000;
// Questions to the running Secret Service about its items and collections.
constexpr int serviceQueryTimeoutMs = 5000;
// The keyring may ask the user to unlock it; wait for them, but not forever.
constexpr auto jobTimeout = 120s;

QString noSecretServiceMessage()
{
    return QStringLiteral("No Secret Service is running (org.freedesktop.secrets); "
                          "Doveraz keeps its secrets only in the desktop keyring.");
}

QCoro::Task<QDBusMessage> callBus(QDBusConnection bus, QDBusMessage message, int timeoutMs)
{
    // QDBusMessage + asyncCall: a QDBusInterface would introspect with a
    // blocking call and can stall for 25 s.
    const QDBusPendingCall pending = bus.asyncCall(message, timeoutMs);
    co_return co_await qCoro(pending).waitForFinished();
}

QCoro::Task<bool> busAnswersTrue(QDBusConnection bus, QString method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    if (method == QLatin1String("NameHasOwner"))
        message << secretServiceName;
    const QDBusMessage reply = co_await callBus(bus, message, busQueryTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const QVariant answer = reply.arguments().constFirst();
    if (method == QLatin1String("NameHasOwner"))
        co_return answer.toBool();
    co_return answer.toStringList().contains(secretServiceName);
}

// Throws unless a Secret Service is there and answers.
QCoro::Task<> ensureSecretService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw CredentialStoreError(CredentialStoreError::noSessionBus,
                                   QStringLiteral("No D-Bus session bus is available, so the desktop keyring "
                                                  "cannot be reached; Doveraz keeps its secrets only there."));
    bool present = co_await busAnswersTrue(bus, QStringLiteral("NameHasOwner"));
    if (!present)
        present = co_await busAnswersTrue(bus, QStringLiteral("ListActivatableNames"));
    if (!present)
        throw CredentialStoreError(CredentialStoreError::noSecretService, noSecretServiceMessage());
    // Answered by the service's D-Bus layer (and starts it when activatable).
    const QDBusMessage ping = QDBusMessage::createMethodCall(secretServiceName, QStringLiteral("/org/freedesktop/secrets"),
                                                             QStringLiteral("org.freedesktop.DBus.Peer"),
                                                             QStringLiteral("Ping"));
    const QDBusMessage reply = co_await callBus(bus, ping, pingTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw CredentialStoreError(CredentialStoreError::noSecretService, noSecretServiceMessage());
}

// What the Secret Service itself says of an item QtKeychain called absent.
enum class Absence { absent, locked, stillThere, unknown };

// The attributes QtKeychain's items carry: the key as "user", the service as "server".
QDBusArgument itemAttributes(const QString &service, const QString &key)
{
    QDBusArgument attributes;
    attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    for (const auto &[name, value] : {std::pair{QStringLiteral("user"), key}, std::pair{QStringLiteral("server"), service}}) {
        attributes.beginMapEntry();
        attributes << name << value;
        attributes.endMapEntry();
    }
    attributes.endMap();
    return attributes;
}

QCoro::Task<QDBusMessage> askSecretService(QString path, QString interface, QString method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(secretServiceName, path, interface, method);
    message.setArguments(arguments);
    co_return co_await callBus(QDBusConnection::sessionBus(), message, serviceQueryTimeoutMs);
}

// Whether the item is really not there. Searching sees items of locked
// collections as well; a locked default collection (the one QtKeychain writes
// to) may hold it without saying so.
QCoro::Task<Absence> absenceOf(QString service, QString key)
{
    // Arguments are made before each co_await: GCC 12 miscompiles braced
    // lists and literals inside one.
    const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
    const QVariantList searchArguments{QVariant::fromValue(itemAttributes(service, key))};
    const QDBusMessage search
        = co_await askSecretService(secretServicePath, serviceInterface, QStringLiteral("SearchItems"), searchArguments);
    if (search.type() != QDBusMessage::ReplyMessage || search.arguments().size() != 2)
        co_return Absence::unknown;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(search.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(search.arguments().at(1));
    if (!locked.isEmpty())
        co_return Absence::locked;
    if (!unlocked.isEmpty())
        co_return Absence::stillThere;

    const QVariantList aliasArguments{QStringLiteral("default")};
    const QDBusMessage alias
        = co_await askSecretService(secretServicePath, serviceInterface, QStringLiteral("ReadAlias"), aliasArguments);
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty())
        co_return Absence::unknown;
    const QString collection = qdbus_cast<QDBusObjectPath>(alias.arguments().constFirst()).path();
    // No default collection yet: the first write makes it.
    if (collection == QLatin1String("/"))
        co_return Absence::absent;
    const QVariantList propertyArguments{QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")};
    const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
    const QDBusMessage property
        = co_await askSecretService(collection, propertiesInterface, QStringLiteral("Get"), propertyArguments);
    if (property.type() != QDBusMessage::ReplyMessage || property.arguments().isEmpty())
        co_return Absence::unknown;
    const QVariant lockedValue = qdbus_cast<QDBusVariant>(property.arguments().constFirst()).variant();
    if (lockedValue.typeId() != QMetaType::Bool)
        co_return Absence::unknown;
    co_return lockedValue.toBool() ? Absence::locked : Absence::absent;
}

CredentialStoreError lockedError(const QString &key, const QString &undone)
{
    return CredentialStoreError(CredentialStoreError::locked,
                                QStringLiteral("The desktop keyring is locked, so \"%1\" could not be %2. "
                                               "Unlock the keyring and try again.")
                                    .arg(key, undone));
}

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    co_return co_await run(Operation::read, std::move(key), {});
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value)
{
    co_await run(Operation::write, std::move(key), std::move(value));
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    co_await run(Operation::remove, std::move(key), {});
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::run(Operation operation, QString key, QString value)
{
    // QtKeychain's jobs and their D-Bus traffic belong to one thread; a caller
    // on a worker thread hops there and back.
    QThread *const caller = QThread::currentThread();
    QThread *const home = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : caller;
    if (caller == home)
        co_return co_await runHere(operation, std::move(key), std::move(value));

    co_await QCoro::moveToThread(home);
    std::optional<QString> result;
    std::exception_ptr error;
    try {
        result = co_await runHere(operation, std::move(key), std::move(value));
    } catch (...) {
        error = std::current_exception();
    }
    co_await QCoro::moveToThread(caller);
    if (error)
        std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::runHere(Operation operation, QString key, QString value)
{
    co_await ensureSecretService();

    std::unique_ptr<QKeychain::Job, JobDeleter> job;
    switch (operation) {
    case Operation::read:
        job.reset(new QKeychain::ReadPasswordJob(m_service));
        break;
    case Operation::write: {
        auto *write = new QKeychain::WritePasswordJob(m_service);
        write->setTextData(value);
        job.reset(write);
        break;
    }
    case Operation::remove:
        job.reset(new QKeychain::DeletePasswordJob(m_service));
        break;
    }
    job->setKey(key);
    job->setAutoDelete(false);
    // Never the plain-text file next to the settings.
    job->setInsecureFallback(false);

    auto finished = qCoro(job.get(), &QKeychain::Job::finished, jobTimeout);
    job->start();
    if (!(co_await std::move(finished))) {
        // The keyring may still answer; the job then deletes itself.
        job.release()->setAutoDelete(true);
        throw CredentialStoreError(CredentialStoreError::timedOut,
                                   QStringLiteral("The desktop keyring did not answer in time for \"%1\".").arg(key));
    }

    const QKeychain::Error status = job->error();
    const QString reason = job->errorString();
    switch (operation) {
    case Operation::read:
        if (status == QKeychain::NoError)
            co_return static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
        if (status != QKeychain::EntryNotFound)
            throw CredentialStoreError(CredentialStoreError::readFailed,
                                       QStringLiteral("Could not read \"%1\" from the desktop keyring: %2").arg(key, reason));
        co_await confirmAbsent(key, operation);
        co_return std::nullopt;
    case Operation::write:
        if (status != QKeychain::NoError) {
            if (co_await absenceOf(m_service, key) == Absence::locked)
                throw lockedError(key, QStringLiteral("stored"));
            throw CredentialStoreError(CredentialStoreError::writeFailed,
                                       QStringLiteral("Could not store \"%1\" in the desktop keyring: %2").arg(key, reason));
        }
        co_return std::nullopt;
    case Operation::remove:
        if (status != QKeychain::NoError && status != QKeychain::EntryNotFound)
            throw CredentialStoreError(CredentialStoreError::removeFailed,
                                       QStringLiteral("Could not remove \"%1\" from the desktop keyring: %2").arg(key, reason));
        co_await confirmAbsent(key, operation);
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<> KeychainCredentialStore::confirmAbsent(QString key, Operation operation)
{
    const bool reading = operation == Operation::read;
    switch (co_await absenceOf(m_service, key)) {
    case Absence::absent:
        co_return;
    case Absence::locked:
        throw lockedError(key, reading ? QStringLiteral("read") : QStringLiteral("removed"));
    case Absence::stillThere:
        if (reading)
            throw CredentialStoreError(CredentialStoreError::readFailed,
                                       QStringLiteral("Could not read \"%1\" from the desktop keyring: it holds the item "
                                                      "but did not give it.")
                                           .arg(key));
        throw CredentialStoreError(CredentialStoreError::removeFailed,
                                   QStringLiteral("Could not remove \"%1\" from the desktop keyring: it still holds the item.")
                                       .arg(key));
    case Absence::unknown:
        break;
    }
    throw CredentialStoreError(reading ? CredentialStoreError::readFailed : CredentialStoreError::removeFailed,
                               QStringLiteral("Could not %1 \"%2\": the desktop keyring did not say whether it is locked.")
                                   .arg(reading ? QStringLiteral("read") : QStringLiteral("remove"), key));
}

} // namespace doveraz
