// CalendarTime.cpp - proleptic Gregorian calendar arithmetic on FILETIMEs.
#include "CalendarTime.h"
#include "platform/civil_date.h"
#include "platform/filetime.h"

#include <chrono>

namespace calendar {

namespace {

constexpr ULONGLONG kTicksPerSecond = 10000000ull;
// 86,400 × 10,000,000 = 864,000,000,000 ticks per day.
constexpr ULONGLONG kTicksPerDay = 86400ull * kTicksPerSecond;
// The last year the system calendar conversion accepts.
constexpr LONGLONG kLastYear = 30827;

bool IsLeap(LONGLONG year)
{
    // e.g. 1900 is not leap (divisible by 100 but not 400), 2000 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d)
{
    return platform::civil::DaysFromCivil(y, int(m), int(d));
}

void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d)
{
    const platform::civil::Date date = platform::civil::CivilFromDays(z);
    y = date.year;
    m = date.month;
    d = date.day;
}

// Days from 1601-01-01 to 1970-01-01.
const LONGLONG kEpochDays = -DaysFromCivil(1601, 1, 1);

} // namespace

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    // February gets 29 days in a leap year; an out-of-range month gives 0, which any day fails.
    return kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

bool SystemTimeToFileTime(const SYSTEMTIME& f, ULONGLONG* fileTime)
{
    if (!fileTime)
        return false;
    // Fields are refused, never normalised.
    if (f.wYear < 1601 || f.wYear > kLastYear || f.wMonth < 1 || f.wMonth > 12 || f.wDay < 1 ||
        f.wDay > DaysInMonth(f.wYear, f.wMonth) || f.wHour > 23 || f.wMinute > 59 || f.wSecond > 59 ||
        f.wMilliseconds > 999)
        return false;
    // DaysFromCivil counts from 1970-01-01, and kEpochDays shifts the count to 1601-01-01, so
    // 1601-01-01 00:00 gives 0 ticks.
    const LONGLONG days = DaysFromCivil(f.wYear, f.wMonth, f.wDay) + kEpochDays;
    const ULONGLONG seconds = ULONGLONG(f.wHour) * 3600 + ULONGLONG(f.wMinute) * 60 + f.wSecond;
    *fileTime =
        ULONGLONG(days) * kTicksPerDay + seconds * kTicksPerSecond + ULONGLONG(f.wMilliseconds) * 10000;
    return true;
}

bool FileTimeToSystemTime(ULONGLONG fileTime, SYSTEMTIME* f)
{
    if (!f)
        return false;
    const LONGLONG days = LONGLONG(fileTime / kTicksPerDay);
    ULONGLONG rest = fileTime % kTicksPerDay;
    LONGLONG y = 0;
    unsigned m = 0, d = 0;
    // Subtracting kEpochDays turns the count back into days from 1970 for the civil conversion.
    CivilFromDays(days - kEpochDays, y, m, d);
    // Large tick counts land past year 30827 and are refused.
    if (y > kLastYear)
        return false;
    f->wYear = WORD(y);
    f->wMonth = WORD(m);
    f->wDay = WORD(d);
    // 1601-01-01 was a Monday.
    f->wDayOfWeek = WORD((days + 1) % 7);
    // e.g. rest 36,610,050,000 gives hour 1; the remainder 610,050,000 gives minute 1, then second
    // 1, then 50,000 ticks give 5 ms.
    f->wHour = WORD(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    f->wMinute = WORD(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    f->wSecond = WORD(rest / kTicksPerSecond);
    f->wMilliseconds = WORD(rest % kTicksPerSecond / 10000);
    return true;
}

ULONGLONG CurrentFileTime()
{
    return platform::filetime::Now();
}

} // namespace calendar
