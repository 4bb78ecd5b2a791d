#pragma once

#include <QEvent>
#include <QList>
#include <QObject>

#include <initializer_list>

namespace doveraz::test {

// Counts the events of the given types sent to the objects it filters: those
// named here and any that install it later. It only looks, every event goes on
// to its object. How a test shows that a widget was not moved, resized or
// painted again.
class EventCounter : public QObject
{
public:
    explicit EventCounter(std::initializer_list<QEvent::Type> types, std::initializer_list<QObject *> watched = {})
        : m_types(types)
    {
        for (QObject *object : watched)
            object->installEventFilter(this);
    }

    int count() const { return m_count; }
    void reset() { m_count = 0; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        m_count += m_types.contains(event->type());
        return false;
    }

private:
    QList<QEvent::Type> m_types;
    int m_count = 0;
};

} // namespace doveraz::test
