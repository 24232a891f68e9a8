#pragma once

#include "Platform/Foundation/Date.h"

#include <QString>

// The time from `start` to `end` as one number and the largest unit that
// reaches 1: "2 days", "1 hour", "5 minutes", "1 second"; empty below a
// second (or when `end` is before `start`).
QString utilRemaningTime(plat::Date start, plat::Date end);

// A short text for when `date` was, seen from `reference`: its time
// ("14:05") the same day, "Yesterday 14:05" a day before, else the date in the
// long style without time.
QString utilTextBetweenDate(plat::Date date, plat::Date reference);
