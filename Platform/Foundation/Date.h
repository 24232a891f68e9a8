#pragma once

#include <QDateTime>

#include <compare>

namespace plat {

// A point in time, as seconds since 1970-01-01 00:00 UTC.
class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double seconds_since_1970) : m_seconds(seconds_since_1970) {}

    // Now, from the installed clock.
    static Date now();
    static Date from_qdatetime(const QDateTime& dt);

    constexpr double seconds_since_1970() const { return m_seconds; }
    constexpr double seconds_since(Date other) const { return m_seconds - other.m_seconds; }
    constexpr Date adding(double seconds) const { return Date(m_seconds + seconds); }
    QDateTime to_qdatetime() const;

    friend constexpr bool operator==(Date, Date) = default;
    friend constexpr auto operator<=>(Date, Date) = default;

private:
    double m_seconds = 0;
};

// An interval split into days, hours, minutes and seconds, with no folding
// into months or years (400 days stay 400 days).
struct IntervalComponents {
    long long days = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};
IntervalComponents interval_components(double seconds);

} // namespace plat
