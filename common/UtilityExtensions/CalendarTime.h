// CalendarTime.h - FILETIME values (100-ns units since 1601-01-01 UTC) and
// calendar fields, converted the way the system's calendar conversion does:
// fields that form no valid date and time are refused, never normalised.
// Used by the definitions database (its last-update text) and the malware
// statistics (session dates, export dates, the purge cut-off).
#pragma once

#include <functional>

#include "platform/wintypes.h"

namespace calendar {

// False when the year is outside 1601..30827, the month outside 1..12, the
// day outside the month, or hour, minute, second or milliseconds out of
// range. The day of the week is ignored.
bool SystemTimeToFileTime(const SYSTEMTIME& fields, ULONGLONG* fileTime);
// False for values past the year 30827.
bool FileTimeToSystemTime(ULONGLONG fileTime, SYSTEMTIME* fields);
// The number of days in the month (1..12) of the year.
int DaysInMonth(int year, int month);

// The current UTC time as a FILETIME.
ULONGLONG CurrentFileTime();

// Where services read the time from; tests hand in clocks of their own.
using Clock = std::function<ULONGLONG()>;

} // namespace calendar
