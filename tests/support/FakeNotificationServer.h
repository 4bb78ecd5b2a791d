#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace doveraz::test {

// A desktop notification server on the session bus of a dbus test: it owns
// org.freedesktop.Notifications while it lives and records every Notify call.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString appName;
        quint32 replacesId = 0;
        QString title;
        QString body;
        QVariantMap hints;
        QDateTime receivedAt;
    };

    FakeNotificationServer();
    ~FakeNotificationServer() override;

    // Whether the name and the object are registered.
    bool isRegistered() const { return m_registered; }
    QList<Notification> notifications() const { return m_notifications; }
    // What GetCapabilities answers; "body" and "sound" unless set.
    void setCapabilities(const QStringList &capabilities) { m_capabilities = capabilities; }

public slots:
    // The server's D-Bus methods.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

signals:
    void notified();

private:
    bool m_registered = false;
    uint m_lastId = 0;
    QStringList m_capabilities{QStringLiteral("body"), QStringLiteral("sound")};
    QList<Notification> m_notifications;
};

} // namespace doveraz::test
