#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace doveraz {

// A report function for a worker thread whose reports only matter as the
// latest one: each report replaces the one still waiting, and at most one
// queued call to the receiver's thread is pending at a time, where apply gets
// the latest value. A worker reporting per file of a 100,000-file project thus
// never floods the GUI thread's event queue. Nothing is applied once the
// receiver is gone.
//
// The receiver lives on the application's thread. The call is posted to the
// application object, not to the receiver: the receiver may be deleted on its
// thread while a worker reports, and only its own thread may look at it.
template<typename T>
std::function<void(T)> latestValueRelay(QObject *receiver, std::function<void(const T &)> apply)
{
    Q_ASSERT(QCoreApplication::instance() && receiver->thread() == QCoreApplication::instance()->thread());
    struct State
    {
        QMutex mutex;
        std::optional<T> latest;
    };
    auto state = std::make_shared<State>();
    QPointer<QObject> guard(receiver);
    return [state, guard, apply = std::move(apply)](T value) {
        {
            QMutexLocker lock(&state->mutex);
            const bool waiting = state->latest.has_value();
            state->latest = std::move(value);
            if (waiting)
                return;
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [state, guard, apply] {
            std::optional<T> latest;
            {
                QMutexLocker lock(&state->mutex);
                latest = std::exchange(state->latest, std::nullopt);
            }
            if (guard && latest)
                apply(*latest);
        }, Qt::QueuedConnection);
    };
}

} // namespace doveraz
