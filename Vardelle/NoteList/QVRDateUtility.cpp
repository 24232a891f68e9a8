#include "Vardelle/NoteList/QVRDateUtility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>

namespace QVRDateUtility {

namespace {

// The locale's short time form in hours and minutes: some locales (the C
// locale among them) put seconds in their short form, which a list row
// has no room or use for.
QString row_time_format(const QLocale& locale) {
    static const QRegularExpression seconds(QStringLiteral("[:.]?s{1,2}"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

} // namespace

QString row_date_text(plat::Date date) {
    // Made once: every row of every list reads the same zone and locale.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    static const QLocale locale = QLocale::system();
    return row_date_text(date, plat::Date::now(), zone, locale);
}

QString row_date_text(plat::Date date, plat::Date now, const QTimeZone& zone, const QLocale& locale) {
    const QDateTime when = date.to_qdatetime().toTimeZone(zone);
    const QDate today = now.to_qdatetime().toTimeZone(zone).date();
    const QDate day = when.date();
    if (day == today)
        return locale.toString(when.time(), row_time_format(locale));
    if (day == today.addDays(-1))
        return QCoreApplication::translate("QVRDateUtility", "Yesterday");
    if (day.year() == today.year())
        return locale.toString(day, QStringLiteral("MMM d"));
    return locale.toString(day, QStringLiteral("MMM d, yyyy"));
}

} // namespace QVRDateUtility
