/*
 * Reads, stores and removes secrets in the desktop keyring through QtKeychain, and checks its
 * answers against the Secret Service. The public operations go through run(), which hops to the
 * application's thread when called from another and hops back with the value or the error. There
 * runHere() first makes sure a Secret Service answers, then starts one job and waits for its
 * finished signal. A successful write, or a read that yields a value, ends there. An answer that
 * the key holds nothing is looked up through SecretServiceLock, which can lead to an unlock prompt
 * and one second run.
 */
#include "Platform/Keychain/KeychainCredentialStore.h"

#include "Platform/Keychain/CredentialStoreError.h"
#include "Platform/Keychain/SecretServiceLock.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroThread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>

namespace doveraz {

namespace {

using namespace std::chrono_literals;

const QString secretServiceName = QStringLiteral("org.freedesktop.secrets");
// Questions to the bus itself answer at once.
constexpr int busQueryTimeoutMs = 2000;
// Long enough for the bus to start an activatable Secret Service.
constexpr int pingTimeoutMs = 5000;
// The keyring may ask the user to unlock it; wait for them, but not forever.
constexpr auto jobTimeout = 120s;

// Shared by the two checks in ensureSecretService(), so a service that is missing and one that
// does not answer read the same to the user.
QString noSecretServiceMessage()
{
    return QStringLiteral("No Secret Service is running (org.freedesktop.secrets); "
                          "Doveraz keeps its secrets only in the desktop keyring.");
}

// A call that fails or runs out of time comes back as an error message, not as an exception, so
// callers must check the reply's type before using its arguments.
QCoro::Task<QDBusMessage> callBus(QDBusConnection bus, QDBusMessage message, int timeoutMs)
{
    // QDBusMessage + asyncCall: a QDBusInterface would introspect with a
    // blocking call and can stall for 25 s.
    const QDBusPendingCall pending = bus.asyncCall(message, timeoutMs);
    co_return co_await qCoro(pending).waitForFinished();
}

// Puts one of two questions whose answers differ in shape: NameHasOwner takes the service's name
// and returns a bool, ListActivatableNames takes nothing and returns a list of names to search. A
// failed, late or empty reply counts as no.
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
    // A service that is already running settles it with the first question; the second finds one
    // that is not running yet but that the bus can start.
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
    // Owning the name is not enough: a service that hangs ends here too. At worst this takes 2 s +
    // 2 s + 5 s = 9 s, before any job has been made.
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw CredentialStoreError(CredentialStoreError::noSecretService, noSecretServiceMessage());
}

// `undone` is a past participle put into the sentence: "authToken" and "stored" give "so
// "authToken" could not be stored". Both go into one arg() call, so a "%2" inside the key is not
// taken for a placeholder.
CredentialStoreError lockedError(const QString &key, const QString &undone)
{
    return CredentialStoreError(CredentialStoreError::locked,
                                QStringLiteral("The desktop keyring is locked, so \"%1\" could not be %2. "
                                               "Unlock the keyring and try again.")
                                    .arg(key, undone));
}

// Deletes later, not at once: the coroutine can resume from inside the job's own finished signal,
// and the sender must not be destroyed while it is still emitting.
struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

} // namespace

// The name goes into every job and into every SecretServiceLock lookup, so the two look for the
// same item. Entries stored under another name are not found.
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
    // Without an application object there is no thread to hop to, and the work stays on the
    // caller's.
    QThread *const home = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : caller;
    if (caller == home)
        co_return co_await runHere(operation, std::move(key), std::move(value));

    co_await QCoro::moveToThread(home);
    std::optional<QString> result;
    std::exception_ptr error;
    // The error is held until after the hop back: C++ allows no co_await inside a catch block, and
    // the caller must get the exception on its own thread.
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

QCoro::Task<std::optional<QString>> KeychainCredentialStore::runHere(Operation operation, QString key, QString value,
                                                                    bool mayAskToUnlock)
{
    // Runs before the job is made, and again on the second run, since the service may have gone
    // away in between.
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
    // The unique_ptr owns the job, so it is still there when its error and text are read after the
    // signal.
    job->setAutoDelete(false);
    // Never the plain-text file next to the settings.
    job->setInsecureFallback(false);

    // Listening starts before the job does, so a signal that comes early is not missed. An empty
    // result means that jobTimeout ran out.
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
    using Absence = SecretServiceLock::Absence;
    // Settles what the job's status alone can settle. Only a read that found no entry, and a
    // removal that reported success or no entry, go on to the lookup below.
    switch (operation) {
    case Operation::read:
        if (status == QKeychain::NoError)
            co_return static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
        if (status != QKeychain::EntryNotFound)
            throw CredentialStoreError(CredentialStoreError::readFailed,
                                       QStringLiteral("Could not read \"%1\" from the desktop keyring: %2").arg(key, reason));
        break;
    case Operation::write:
        if (status != QKeychain::NoError) {
            // A failed write is looked up only to choose the message: a locked keyring gives
            // `locked`, which tells the user what to do, and anything else gives QtKeychain's own
            // reason.
            const Absence absence = co_await SecretServiceLock::absenceOf(m_service, key);
            if (absence == Absence::itemLocked || absence == Absence::collectionLocked)
                throw lockedError(key, QStringLiteral("stored"));
            throw CredentialStoreError(CredentialStoreError::writeFailed,
                                       QStringLiteral("Could not store \"%1\" in the desktop keyring: %2").arg(key, reason));
        }
        co_return std::nullopt;
    case Operation::remove:
        // Success is not taken as proof here: like "not found", it may hide an item left in a
        // locked collection, so both go on to the lookup.
        if (status != QKeychain::NoError && status != QKeychain::EntryNotFound)
            throw CredentialStoreError(CredentialStoreError::removeFailed,
                                       QStringLiteral("Could not remove \"%1\" from the desktop keyring: %2").arg(key, reason));
        break;
    }

    // QtKeychain says the key holds nothing (now): the Secret Service confirms it.
    const bool reading = operation == Operation::read;
    const Absence absence = co_await SecretServiceLock::absenceOf(m_service, key);
    // The library asks the user to unlock a locked item it reads, but not one
    // it is to remove (it leaves it), nor a collection that shows no item:
    // then the service's own prompt, once, and the job again.
    const bool nobodyAsked = absence == Absence::collectionLocked || (absence == Absence::itemLocked && !reading);
    // Passing false lets the second run neither prompt nor repeat again. A removal that finds its
    // item locked prompts, runs again, and throws `locked` if the item is still locked; a read
    // that finds it locked throws at once, as the user was already asked. Job, prompt and second
    // job each wait up to 120 s, so 360 s besides the bus calls.
    if (nobodyAsked && mayAskToUnlock && co_await SecretServiceLock::unlockDefaultCollection(jobTimeout))
        co_return co_await runHere(operation, key, value, false);
    switch (absence) {
    // Confirmed: a read returns none, and a removal has succeeded, also when there was nothing to
    // remove.
    case Absence::absent:
        co_return std::nullopt;
    case Absence::collectionLocked:
    case Absence::itemLocked:
        throw lockedError(key, reading ? QStringLiteral("read") : QStringLiteral("removed"));
    // The item lies in an unlocked collection, so unlocking would not help, and the error says
    // that it is still held.
    case Absence::stillThere:
        if (reading)
            throw CredentialStoreError(CredentialStoreError::readFailed,
                                       QStringLiteral("Could not read \"%1\" from the desktop keyring: it holds the item "
                                                      "but did not give it.")
                                           .arg(key));
        throw CredentialStoreError(CredentialStoreError::removeFailed,
                                   QStringLiteral("Could not remove \"%1\" from the desktop keyring: it still holds the item.")
                                       .arg(key));
    // With no clear answer from the service, the operation fails rather than report "nothing
    // stored" or "removed".
    case Absence::unknown:
        break;
    }
    throw CredentialStoreError(reading ? CredentialStoreError::readFailed : CredentialStoreError::removeFailed,
                               QStringLiteral("Could not %1 \"%2\": the desktop keyring did not say whether it is locked.")
                                   .arg(reading ? QStringLiteral("read") : QStringLiteral("remove"), key));
}

} // namespace doveraz
