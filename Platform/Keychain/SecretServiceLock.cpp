#include "Platform/Keychain/SecretServiceLock.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>

#include <memory>

namespace doveraz {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// Questions to the running service about its items and collections.
constexpr int queryTimeoutMs = 5000;

QCoro::Task<QDBusMessage> ask(QString path, QString interface, QString method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, path, interface, method);
    message.setArguments(arguments);
    // asyncCall: a QDBusInterface would introspect with a blocking call.
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, queryTimeoutMs);
    co_return co_await qCoro(pending).waitForFinished();
}

bool answered(const QDBusMessage &reply, int arguments)
{
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= arguments;
}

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

// The default collection's object path, "/" when there is none; empty when
// the service did not answer. Arguments are made before each co_await here:
// GCC 12 miscompiles braced lists inside one.
QCoro::Task<QString> defaultCollection()
{
    const QVariantList arguments{QStringLiteral("default")};
    const QDBusMessage alias = co_await ask(servicePath, serviceInterface, QStringLiteral("ReadAlias"), arguments);
    if (!answered(alias, 1))
        co_return QString();
    co_return qdbus_cast<QDBusObjectPath>(alias.arguments().constFirst()).path();
}

// The collection's Locked property; none when the service did not answer.
QCoro::Task<std::optional<bool>> isLocked(QString collection)
{
    const QVariantList arguments{QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")};
    const QString interface = QStringLiteral("org.freedesktop.DBus.Properties");
    const QDBusMessage property = co_await ask(collection, interface, QStringLiteral("Get"), arguments);
    if (!answered(property, 1))
        co_return std::nullopt;
    const QVariant value = qdbus_cast<QDBusVariant>(property.arguments().constFirst()).variant();
    if (value.typeId() != QMetaType::Bool)
        co_return std::nullopt;
    co_return value.toBool();
}

} // namespace

QCoro::Task<SecretServiceLock::Absence> SecretServiceLock::absenceOf(QString service, QString key)
{
    const QVariantList searchArguments{QVariant::fromValue(itemAttributes(service, key))};
    const QDBusMessage search = co_await ask(servicePath, serviceInterface, QStringLiteral("SearchItems"), searchArguments);
    if (!answered(search, 2))
        co_return Absence::unknown;
    if (!qdbus_cast<QList<QDBusObjectPath>>(search.arguments().at(1)).isEmpty())
        co_return Absence::itemLocked;
    if (!qdbus_cast<QList<QDBusObjectPath>>(search.arguments().at(0)).isEmpty())
        co_return Absence::stillThere;

    const QString collection = co_await defaultCollection();
    if (collection.isEmpty())
        co_return Absence::unknown;
    // No default collection yet: the first write makes it.
    if (collection == QLatin1String("/"))
        co_return Absence::absent;
    const std::optional<bool> locked = co_await isLocked(collection);
    if (!locked)
        co_return Absence::unknown;
    co_return *locked ? Absence::collectionLocked : Absence::absent;
}

QCoro::Task<bool> SecretServiceLock::unlockDefaultCollection(std::chrono::milliseconds timeout)
{
    const QString collection = co_await defaultCollection();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        co_return false;
    const QVariantList unlockArguments{QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})};
    const QDBusMessage unlock = co_await ask(servicePath, serviceInterface, QStringLiteral("Unlock"), unlockArguments);
    if (!answered(unlock, 2))
        co_return false;
    const QString prompt = qdbus_cast<QDBusObjectPath>(unlock.arguments().at(1)).path();
    if (prompt != QLatin1String("/")) {
        // Listening before the prompt is shown: its answer may come at once.
        const auto receiver = std::make_unique<SecretServiceLock>();
        if (!QDBusConnection::sessionBus().connect(serviceName, prompt, promptInterface, QStringLiteral("Completed"),
                                                   receiver.get(), SLOT(onPromptCompleted(bool,QDBusVariant))))
            co_return false;
        auto completed = qCoro(receiver.get(), &SecretServiceLock::promptCompleted, timeout);
        // No window of ours to hang it from: the service places it.
        const QVariantList promptArguments{QString()};
        const QDBusMessage shown = co_await ask(prompt, promptInterface, QStringLiteral("Prompt"), promptArguments);
        if (!answered(shown, 0))
            co_return false;
        const std::optional<bool> dismissed = co_await std::move(completed);
        if (!dismissed) {
            // Unanswered: taken back, so it does not wait on screen for nobody.
            co_await ask(prompt, promptInterface, QStringLiteral("Dismiss"), QVariantList());
            co_return false;
        }
        if (*dismissed)
            co_return false;
    }
    const std::optional<bool> locked = co_await isLocked(collection);
    co_return locked == false;
}

void SecretServiceLock::onPromptCompleted(bool dismissed, const QDBusVariant &)
{
    emit promptCompleted(dismissed);
}

} // namespace doveraz
