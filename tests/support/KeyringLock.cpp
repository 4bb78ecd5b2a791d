/*
 * Locks and unlocks the default keyring collection through blocking D-Bus calls to the Secret
 * Service. Both operations look up the collection by its alias, send their request and then read
 * the Locked property back, so they return only once the new state is confirmed. A failure along
 * the way ends the test process through qFatal.
 */
#include "support/KeyringLock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QtGlobal>

namespace {

// A Secret Service secret, (oayays), in the "plain" session algorithm.
struct PlainSecret
{
    // The order of the fields is the wire order: an object path (o), two byte arrays (ay, ay) and
    // a string (s). Both stream operators must keep to it, or the signature no longer matches.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PlainSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PlainSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

// Stands at global scope because the macro specialises a Qt template, which cannot be done inside
// another namespace. QVariant::fromValue needs it for this type.
Q_DECLARE_METATYPE(PlainSecret)

namespace doveraz::test {

namespace {

const QString service = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");

QDBusMessage call(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    // An error reply, or none within 10 seconds, ends the process here, so callers read the
    // reply's arguments without checking for failure.
    if (reply.type() != QDBusMessage::ReplyMessage)
        qFatal("keyring %s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    return reply;
}

QDBusObjectPath defaultCollection()
{
    const QDBusMessage alias = call(servicePath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"),
                                    {QStringLiteral("default")});
    return qdbus_cast<QDBusObjectPath>(alias.arguments().constFirst());
}

} // namespace

void lockKeyring()
{
    call(servicePath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
         {QVariant::fromValue(QList<QDBusObjectPath>{defaultCollection()})});
    // The reply to Lock is not taken as proof; the collection's own property decides.
    if (!keyringIsLocked())
        qFatal("the keyring did not lock");
}

void unlockKeyring()
{
    // Must come before the secret is sent, as Qt can only marshal a custom type it has registered.
    // Registering again on a later call does no harm.
    qDBusRegisterMetaType<PlainSecret>();
    const QByteArray password = qgetenv("DOVERAZ_TEST_KEYRING_PASSWORD");
    if (password.isEmpty())
        qFatal("DOVERAZ_TEST_KEYRING_PASSWORD is not set: run under with-keyring.sh");
    const QDBusMessage session = call(servicePath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                                      {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    // OpenSession returns the algorithm's output first and the session path second, hence at(1).
    // Under "plain" the password travels as it is, so the parameters stay empty.
    const PlainSecret secret{qdbus_cast<QDBusObjectPath>(session.arguments().at(1)), {}, password, QStringLiteral("text/plain")};
    // An interface of GNOME Keyring's own, outside the Secret Service standard, which takes the
    // password in the call instead of asking for it in a prompt. It therefore needs that daemon
    // behind the service name.
    call(servicePath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
         QStringLiteral("UnlockWithMasterPassword"), {QVariant::fromValue(defaultCollection()), QVariant::fromValue(secret)});
    if (keyringIsLocked())
        qFatal("the keyring did not unlock");
}

bool keyringIsLocked()
{
    const QDBusMessage reply = call(defaultCollection().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    // Properties.Get wraps its result in a D-Bus variant, so the boolean is unwrapped in two
    // steps.
    return qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

} // namespace doveraz::test
