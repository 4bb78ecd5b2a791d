#include "Platform/Notifications/NotificationCenter.h"

#include "Platform/Foundation/Error.h"

#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <atomic>

namespace doveraz {

struct NotificationCenter::Registration
{
    quint64 id = 0;
    QString name;
    Observer observer;
    bool hasContext = false;
    QPointer<QObject> context;
    QMetaObject::Connection contextDestroyed;
    // Cleared under the centre's lock on removal; checked before every call,
    // so a post that took its snapshot earlier skips a removed observer.
    std::atomic_bool registered = true;
};

NotificationCenter::~NotificationCenter()
{
    QMutexLocker locker(&m_mutex);
    for (const auto &registration : m_registrations) {
        registration->registered = false;
        QObject::disconnect(registration->contextDestroyed);
    }
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter centre;
    return centre;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const QString &name, Observer observer)
{
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->observer = std::move(observer);
    return add(std::move(registration));
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const QString &name, QObject *context, Observer observer)
{
    Q_ASSERT(context);
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->observer = std::move(observer);
    registration->hasContext = true;
    registration->context = context;
    const ObserverToken token = add(registration);
    // Direct connection: runs in the dying object's destructor, before Qt
    // drops the events still queued to it.
    const auto connection = QObject::connect(context, &QObject::destroyed, [this, token] { removeObserver(token); });
    QMutexLocker locker(&m_mutex);
    if (registration->registered)
        registration->contextDestroyed = connection;
    else
        QObject::disconnect(connection);
    return token;
}

NotificationCenter::ObserverToken NotificationCenter::add(std::shared_ptr<Registration> registration)
{
    QMutexLocker locker(&m_mutex);
    registration->id = m_nextId++;
    const ObserverToken token{registration->id};
    m_registrations.push_back(std::move(registration));
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    QMetaObject::Connection connection;
    {
        QMutexLocker locker(&m_mutex);
        const auto found = std::find_if(m_registrations.begin(), m_registrations.end(),
                                        [token](const auto &registration) { return registration->id == token.id; });
        if (found == m_registrations.end())
            return;
        (*found)->registered = false;
        connection = (*found)->contextDestroyed;
        m_registrations.erase(found);
    }
    QObject::disconnect(connection);
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    std::vector<std::shared_ptr<Registration>> snapshot;
    {
        QMutexLocker locker(&m_mutex);
        for (const auto &registration : m_registrations) {
            if (registration->name == name)
                snapshot.push_back(registration);
        }
    }
    for (const auto &registration : snapshot) {
        QMutexLocker locker(&m_mutex);
        if (!registration->registered)
            continue;
        if (registration->hasContext && !registration->context)
            continue; // being destroyed; its handler is about to remove it
        if (registration->hasContext && registration->context->thread() != QThread::currentThread()) {
            // Posted under the lock: the context's destroyed handler needs it
            // to remove the observer, so the context is alive while we post.
            QMetaObject::invokeMethod(
                registration->context.data(),
                [registration, userInfo] {
                    if (registration->registered)
                        call(*registration, userInfo);
                },
                Qt::QueuedConnection);
            continue;
        }
        locker.unlock();
        call(*registration, userInfo);
    }
}

void NotificationCenter::call(const Registration &registration, const QVariantMap &userInfo)
{
    // One failing observer must not keep the others from their notification,
    // nor throw into the poster or the event loop.
    try {
        registration.observer(userInfo);
    } catch (...) {
        qWarning("Observer of %s failed: %s", qUtf8Printable(registration.name),
                 qUtf8Printable(describe(std::current_exception())));
    }
}

} // namespace doveraz
