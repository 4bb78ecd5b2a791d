#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace doveraz {

// One timer for every relative date on screen ("5 min ago"): labels connect
// to tick() and read text() again, so a board of thousands of cards keeps one
// timer, not one per label.
class RelativeDateClock : public QObject
{
    Q_OBJECT

public:
    // The time the labels count to.
    using Now = std::function<QDateTime()>;

    // Ticks every 30 seconds; without now, counts to the wall clock.
    explicit RelativeDateClock(Now now = {}, QObject *parent = nullptr);
    // The wall clock's, for every card on screen.
    static RelativeDateClock &shared();

    // The time elapsed from date to now, in words.
    QString text(const QDateTime &date) const { return text(date, now()); }
    static QString text(const QDateTime &date, const QDateTime &now);

    QDateTime now() const;

signals:
    void tick();

private:
    Now m_now;
    QTimer m_timer;
};

} // namespace doveraz
