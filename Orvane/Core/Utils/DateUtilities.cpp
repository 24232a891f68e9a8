/*
 * Turns pairs of dates into short localized texts: the time left until an end, and a label for a
 * past moment. Both split the difference in seconds with interval_components and let its parts
 * choose the wording.
 */
#include "Orvane/Core/Utils/DateUtilities.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/Format.h"

#include <QLocale>

QString utilRemaningTime(plat::Date start, plat::Date end) {
    const plat::IntervalComponents c = plat::interval_components(end.seconds_since(start));
    struct Unit {
        long long value;
        const char* one;
        const char* many;
    } units[] = {
        {c.days, "day", "days"},
        {c.hours, "hour", "hours"},
        {c.minutes, "minute", "minutes"},
        {c.seconds, "second", "seconds"},
    };
    // Runs from the largest unit down and stops at the first that reaches 1, so 90000 seconds, a
    // day and an hour, gives the word for one day. With no such unit the result is empty.
    for (const Unit& u : units) {
        if (u.value >= 1) {
            const QString word = KLPLocalizedString(QString::fromLatin1(u.value == 1 ? u.one : u.many));
            return plat::format("%@ %@", {QString::number(u.value), word});
        }
    }
    return {};
}

QString utilTextBetweenDate(plat::Date date, plat::Date reference) {
    // Counts elapsed seconds, not midnights passed: 30 hours make 1 day and give "Yesterday" with
    // the time.
    const long long days = plat::interval_components(reference.seconds_since(date)).days;
    const QDateTime local = date.to_qdatetime().toLocalTime();
    const QString time = local.toString(QStringLiteral("HH:mm"));
    QString text;
    if (days == 0)
        text = time;
    else if (days == 1)
        text = plat::format("%@ %@", {KLPLocalizedString(QStringLiteral("Yesterday")), time});
    else
        text = QLocale().toString(local.date(), QLocale::LongFormat);
    return util_trim(text);
}
