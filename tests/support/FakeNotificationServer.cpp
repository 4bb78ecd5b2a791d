/*
 * Stands in for the desktop's notification service on the session bus, keeping what each Notify
 * call carried and signalling its arrival.
 */
#include "support/FakeNotificationServer.h"

#include <QDBusConnection>

namespace doveraz::test {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

FakeNotificationServer::FakeNotificationServer()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is exported before the name is claimed, so a client that sees the name finds the
    // object behind it. A failed step skips those after it.
    m_registered = bus.isConnected() && bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots)
        && bus.registerService(serviceName);
}

FakeNotificationServer::~FakeNotificationServer()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(serviceName);
    bus.unregisterObject(objectPath);
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &, const QString &summary,
                                    const QString &body, const QStringList &, const QVariantMap &hints, int)
{
    m_notifications.append({appName, replacesId, summary, body, hints, QDateTime::currentDateTimeUtc()});
    emit notified();
    // Ids start at 1 and rise with each call, also when replacesId names an earlier notification.
    return ++m_lastId;
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

void FakeNotificationServer::CloseNotification(uint)
{
}

} // namespace doveraz::test
