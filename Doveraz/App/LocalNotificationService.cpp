#include "Doveraz/App/LocalNotificationService.h"

#include "Platform/Foundation/Console.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace doveraz {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notification(const QString &title, const QString &body)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints;
    // The desktop's standard sound for a new message.
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // replaces_id 0: every notification is a new one and replaces none.
    message << QCoreApplication::applicationName() << quint32(0) << QString() << title << body << QStringList()
            << hints << qint32(-1);
    return message;
}

QDBusMessage method(const QString &name)
{
    return QDBusMessage::createMethodCall(service, path, interface, name);
}

void post(const QString &title, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The body is model text: a server that reads markup in bodies gets it
    // escaped, so that it shows what was written. Asked anew each time, since
    // the server may have been replaced meanwhile.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(method(QStringLiteral("GetCapabilities"))),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [title, body](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QStringList> capabilities = *call;
        call->deleteLater();
        const bool readsMarkup =
            !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
        // Not waited for: whether the server shows it is not observed.
        QDBusConnection::sessionBus().asyncCall(notification(title, readsMarkup ? body.toHtmlEscaped() : body));
    });
}

} // namespace

void LocalNotificationService::notify(const QString &title, const QString &body)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // The timer runs on the application thread, whichever thread called.
    QMetaObject::invokeMethod(application, [title, body] {
        QTimer::singleShot(deliveryDelayMilliseconds, Qt::PreciseTimer, QCoreApplication::instance(), [title, body] { post(title, body); });
    });
}

void LocalNotificationService::requestPermission()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (const QString reason = bus.lastError().message(); !reason.isEmpty())
            Console::line(reason);
        return;
    }
    // A server that answers shows notifications; there is nothing else to grant.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(method(QStringLiteral("GetCapabilities"))),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError())
            Console::line(reply.error().message());
        else
            Console::line(QStringLiteral("All set!"));
        call->deleteLater();
    });
}

} // namespace doveraz
