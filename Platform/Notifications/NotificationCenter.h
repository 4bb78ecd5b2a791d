#pragma once

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace doveraz {

// In-application notifications by name with a user-info map
// ("didGenerateFileSummary" with "url" and "summary"). Observers run
// synchronously on the posting thread; posting, adding and removing are safe
// from any thread, also from inside an observer while a post is running.
class NotificationCenter
{
public:
    using Observer = std::function<void(const QVariantMap &userInfo)>;

    struct ObserverToken
    {
        quint64 id = 0;
        bool isValid() const { return id != 0; }
        friend bool operator==(ObserverToken, ObserverToken) = default;
    };

    NotificationCenter() = default;
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // The process-wide centre.
    static NotificationCenter &defaultCenter();

    ObserverToken addObserver(const QString &name, Observer observer);
    // The observer runs on context's thread: directly when the post comes from
    // that thread, else queued to it. It is removed when context is destroyed,
    // so it never runs after its owner is gone.
    ObserverToken addObserver(const QString &name, QObject *context, Observer observer);
    // After this returns no new call of the observer starts; a call already
    // running on another thread finishes.
    void removeObserver(ObserverToken token);

    void post(const QString &name, const QVariantMap &userInfo = {});

private:
    struct Registration;
    ObserverToken add(std::shared_ptr<Registration> registration);
    static void call(const Registration &registration, const QVariantMap &userInfo);

    QMutex m_mutex;
    quint64 m_nextId = 1;
    std::vector<std::shared_ptr<Registration>> m_registrations;
};

} // namespace doveraz
