#pragma once

#include "Platform/Foundation/Date.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

// The date text of a note list row.
namespace QVRDateUtility {

// In today: a short clock time; yesterday: "Yesterday"; earlier this year:
// "MMM d"; earlier years: "MMM d, yyyy". Days are those of the time zone and
// locale current when first asked, kept for the life of the process.
QString row_date_text(plat::Date date);
// The same against a given now, zone and locale.
QString row_date_text(plat::Date date, plat::Date now, const QTimeZone& zone, const QLocale& locale);

} // namespace QVRDateUtility
