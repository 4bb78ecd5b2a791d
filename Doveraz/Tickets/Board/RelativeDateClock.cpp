#include "Doveraz/Tickets/Board/RelativeDateClock.h"

namespace doveraz {

RelativeDateClock::RelativeDateClock(Now now, QObject *parent)
    : QObject(parent)
    , m_now(std::move(now))
{
    m_timer.setInterval(30000);
    connect(&m_timer, &QTimer::timeout, this, &RelativeDateClock::tick);
    m_timer.start();
}

RelativeDateClock &RelativeDateClock::shared()
{
    static RelativeDateClock *clock = new RelativeDateClock;
    return *clock;
}

QDateTime RelativeDateClock::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

QString RelativeDateClock::text(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now);
    const auto ago = [](qint64 count, const char *unit) {
        return QStringLiteral("%1 %2%3 ago").arg(count).arg(QLatin1String(unit)).arg(count == 1 ? "" : "s");
    };
    if (seconds < 0)
        return QStringLiteral("in the future");
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return ago(seconds / 60, "minute");
    if (seconds < 86400)
        return ago(seconds / 3600, "hour");
    if (seconds < 86400 * 30)
        return ago(seconds / 86400, "day");
    if (seconds < 86400 * 365)
        return ago(seconds / (86400 * 30), "month");
    return ago(seconds / (86400 * 365), "year");
}

} // namespace doveraz
