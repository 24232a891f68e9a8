/*
 * Converts between seconds held as a double and Qt's whole milliseconds, and splits intervals into
 * signed parts.
 */
#include "Platform/Foundation/Date.h"

#include "Platform/Foundation/Clock.h"

#include <cmath>

namespace plat {

Date Date::now() {
    return Date(Clock::current().wall_seconds());
}

Date Date::from_qdatetime(const QDateTime& dt) {
    return Date(double(dt.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Date::to_qdatetime() const {
    // Rounds to the nearest millisecond: 0.0006 s becomes 1 ms, not 0.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(m_seconds * 1000.0)), Qt::UTC);
}

IntervalComponents interval_components(double seconds) {
    // The magnitude is split, then each part takes the sign: -90061.5 gives -1 day, -1 hour, -1
    // minute and -1 second, with the fraction dropped.
    const long long total = static_cast<long long>(std::fabs(seconds));
    const int sign = seconds < 0 ? -1 : 1;
    IntervalComponents c;
    c.days = sign * (total / 86400);
    c.hours = sign * int((total % 86400) / 3600);
    c.minutes = sign * int((total % 3600) / 60);
    c.seconds = sign * int(total % 60);
    return c;
}

} // namespace plat
