#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace doveraz {

// One timer for every relative date on screen ("5 min ago"): labels connect
// to tick() and read text() again, so a board of thousands of cards keeps one
// timer, not one per label.
class RelativeDateClock : public QObject
{
    Q_OBJECT

public:
    static RelativeDateClock &shared();

    // The time elapsed from date to now, in words.
    static QString text(const QDateTime &date) { return text(date, now()); }
    static QString text(const QDateTime &date, const QDateTime &now);

    // The time the labels count to: the wall clock unless a test set one.
    static QDateTime now();
    static void setNowForTesting(const std::optional<QDateTime> &now);

signals:
    void tick();

private:
    RelativeDateClock();
    QTimer m_timer;
};

} // namespace doveraz
