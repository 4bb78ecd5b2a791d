#include "Doveraz/Tickets/Board/RelativeDateClock.h"

namespace doveraz {

namespace {

std::optional<QDateTime> g_testNow;

} // namespace

QDateTime RelativeDateClock::now()
{
    return g_testNow.value_or(QDateTime::currentDateTimeUtc());
}

void RelativeDateClock::setNowForTesting(const std::optional<QDateTime> &now)
{
    g_testNow = now;
}

RelativeDateClock &RelativeDateClock::shared()
{
    static RelativeDateClock *clock = new RelativeDateClock;
    return *clock;
}

RelativeDateClock::RelativeDateClock()
{
    m_timer.setInterval(30000);
    connect(&m_timer, &QTimer::timeout, this, &RelativeDateClock::tick);
    m_timer.start();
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
